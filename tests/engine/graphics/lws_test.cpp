// LightWave scenes end to end: scenes written by the project's scene writer
// (both text versions) are loaded, posed at chosen times and their frames'
// world matrices compared with hand-worked interpolation; a scene with a
// model is drawn on the software device and its pixels read back while it
// plays; the scene cache is written, read back byte for byte and refused
// when damaged; shared scenes, instances, cameras, lights and bones.
#include "engine/graphics/lws.h"

#include "engine/core/cache.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/skinweights.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/toolkit/gtanim.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "tests/engine/graphics/model_fixture.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = kPi / 2;

// Expected rows of a world matrix: right, up, at, position.
struct Rows {
    float r[4][3];
};

void ExpectMatrix(const Matrix4& m, const Rows& want, const std::string& what, float tolerance = 1e-4f)
{
    static const char* const kRow[4] = {"right", "up", "at", "position"};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m[i][j], want.r[i][j], tolerance) << what << ": " << kRow[i] << "[" << j << "]";
}

lws::Key MakeKey(float time, std::initializer_list<float> position, std::initializer_list<float> rotation = {0, 0, 0},
                 std::initializer_list<float> scale = {1, 1, 1})
{
    lws::Key k;
    k.time = time;
    std::copy(position.begin(), position.end(), k.position);
    std::copy(rotation.begin(), rotation.end(), k.rotation);
    std::copy(scale.begin(), scale.end(), k.scale);
    return k;
}

lws::Item Null(const std::string& name, std::vector<lws::Key> keys = {}, int parent = -1)
{
    lws::Item item;
    item.name = name;
    item.keys = std::move(keys);
    item.parent = parent;
    return item;
}

// A parsed scene that frees itself.
struct Parsed {
    LwsScene scene{};
    int32_t ok = 0;
    explicit Parsed(const std::string& text) { ok = Lws_ParseText(&scene, text.data(), text.size()); }
    ~Parsed() { Lws_FreeParsed(&scene); }
    std::vector<uint8_t> Encode() const
    {
        uint32_t size = 0;
        uint8_t* bytes = Lws_EncodeCache(&scene, &size);
        std::vector<uint8_t> out(bytes, bytes + size);
        Mem_Free(bytes);
        return out;
    }
};

class Scenes : public modeltest::Models {
public:
    Scenes()
    {
        openLights_ = true;
        openScenes_ = true;
        openSceneFolder_ = true;
    }

    // Skinned objects in scenes.
    bool AttachPlugins() override
    {
        return GpSkinPluginAttach() == 1 && GpHAnimPluginAttach() == 1 && GtAnimPluginAttach() == 1;
    }

    void PutText(const std::string& name, const std::string& text)
    {
        ASSERT_FALSE(text.empty()) << "the writer refused the scene " << name;
        datatest::WriteBytes(DataPath(name), std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::vector<uint8_t> ReadData(const std::string& name) const
    {
        std::ifstream in(DataPath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::string CacheOf(const std::string& scene)
    {
        char path[CACHE_PATH_SIZE];
        Cache_GetPath(path, scene.c_str(), 0, "lsf");
        return path;
    }

    static uint32_t Pixel(const std::vector<uint32_t>& frame, int x, int y)
    {
        return frame.at(size_t(y) * kWidth + size_t(x)) & 0xFFFFFF;
    }

    static Matrix4 World(Frame* frame)
    {
        Matrix4 m;
        Frame_GetWorldMatrix(frame, &m);
        return m;
    }
};

// ---- Posing ------------------------------------------------------------------------

// A parent null P moving from the origin to (2, 0, 0) while turning its
// heading from 0 to pi/2 over one second, with a child C one unit along P's
// x axis. At time t P is at (2t, 0, 0) with heading h = t pi/2, so Ry(h) has
// rows (cos h, 0, -sin h), (0, 1, 0), (sin h, 0, cos h) and C's world
// position is (1, 0, 0) Ry(h) + (2t, 0, 0) = (2t + cos h, 0, -sin h).
lws::Scene ParentAndChild(int version)
{
    lws::Scene s;
    s.version = version;
    s.lastFrame = 30;
    s.items = {Null("P", {MakeKey(0, {0, 0, 0}), MakeKey(1, {2, 0, 0}, {kHalfPi, 0, 0})}),
               Null("C", {MakeKey(0, {1, 0, 0})}, 0)};
    return s;
}

TEST_F(Scenes, ParentedNullFollowsItsParentsInterpolatedKeysInBothVersions)
{
    for (int version : {1, 3}) {
        const std::string name = "Scenes\\Pair" + std::to_string(version) + ".lws";
        PutText(name, ParentAndChild(version).Build());
        LwsScene* scene = Lws_Load(name.c_str(), scene_, kLwsLoadNoShare);
        ASSERT_NE(scene, nullptr) << "version " << version;
        EXPECT_FLOAT_EQ(Lws_GetLength(scene), 1.0f);
        Frame* p = Lws_FindObjectNumbered(scene, "P", 0);
        Frame* c = Lws_FindObjectNumbered(scene, "C", 0);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Frame_GetParent(c), p);
        EXPECT_EQ(Frame_GetParent(p), scene_);
        // Negative times extrapolate from the first pair; times past the end
        // of a scene that does not loop stay at its end.
        for (float t : {0.0f, 0.25f, 0.5f, 1.0f, -0.5f, 3.0f}) {
            Lws_SetTime(scene, t);
            const float clamped = std::min(t, 1.0f);
            const float h = clamped * kHalfPi, ch = std::cos(h), sh = std::sin(h);
            const std::string what = "version " + std::to_string(version) + " at " + std::to_string(t);
            ExpectMatrix(World(p), Rows{{{ch, 0, -sh}, {0, 1, 0}, {sh, 0, ch}, {2 * clamped, 0, 0}}}, what + " P");
            ExpectMatrix(World(c), Rows{{{ch, 0, -sh}, {0, 1, 0}, {sh, 0, ch}, {2 * clamped + ch, 0, -sh}}},
                         what + " C");
        }
        Lws_Destroy(&scene);
        EXPECT_EQ(scene, nullptr);
    }
}

// The item matrix S Rz(bank) Rx(pitch) Ry(heading) Rz(pivot bank)
// Rx(pivot pitch) Ry(pivot heading), each rotation of a quarter turn worked
// by hand: Ry(pi/2) rows (0,0,-1) (0,1,0) (1,0,0); Rx(pi/2) rows (1,0,0)
// (0,0,1) (0,-1,0); Rz(pi/2) rows (0,1,0) (-1,0,0) (0,0,1).
TEST_F(Scenes, ItemMatrixComposesScaleRotationsAndPivot)
{
    struct Case {
        const char* what;
        lws::Key key;
        float pivot[3];
        float pivotRotation[3];
        Rows want;
    };
    const Case cases[] = {
        {"heading", MakeKey(0, {0, 0, 0}, {kHalfPi, 0, 0}), {}, {}, {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}}},
        {"pitch", MakeKey(0, {0, 0, 0}, {0, kHalfPi, 0}), {}, {}, {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, 0}}}},
        {"bank", MakeKey(0, {0, 0, 0}, {0, 0, kHalfPi}), {}, {}, {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}}},
        // Rz(pi/2) Ry(pi/2): (0,1,0), (-1,0,0) Ry = (0,0,1), (0,0,1) Ry = (1,0,0).
        {"bank then heading",
         MakeKey(0, {0, 0, 0}, {kHalfPi, 0, kHalfPi}),
         {},
         {},
         {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}}}},
        {"pivot heading", MakeKey(0, {0, 0, 0}), {}, {kHalfPi, 0, 0}, {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}}},
        // Pivot (1,0,0) is stored as (-1,0,0); scaled by (2,3,4) it is
        // (-2,0,0), turned by Ry(pi/2) (0,0,2), plus the position (5,0,0).
        {"scale, heading and pivot",
         MakeKey(0, {5, 0, 0}, {kHalfPi, 0, 0}, {2, 3, 4}),
         {1, 0, 0},
         {},
         {{{0, 0, -2}, {0, 3, 0}, {4, 0, 0}, {5, 0, 2}}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        lws::Scene s;
        lws::Item item = Null("Item", {c.key, c.key});
        item.keys[1].time = 1;
        std::copy(c.pivot, c.pivot + 3, item.pivot);
        std::copy(c.pivotRotation, c.pivotRotation + 3, item.pivotRotation);
        s.items = {item};
        const std::string name = "Scenes\\Matrix" + std::to_string(n++) + ".lws";
        PutText(name, s.Build());
        LwsScene* scene = Lws_Load(name.c_str(), scene_, 0);
        ASSERT_NE(scene, nullptr) << c.what;
        Lws_SetTime(scene, 0.5f);
        ExpectMatrix(World(Lws_FindObjectNumbered(scene, "Item", 0)), c.want, c.what);
        Lws_Destroy(&scene);
    }
}

// Version 3 keys given channel by channel at different times merge into one
// key list: x has keys 0 at 0 s and 10 at 1 s, y only 4 at 0.5 s. The key
// made at 0.5 s takes x = 5 (between its neighbours), the first key takes
// y = 0 (a first key's missing channel) and the last y = 4 (copied from the
// key before it); scale stays 1.
TEST_F(Scenes, ChannelsKeyedAtDifferentTimesMergeAndFillIn)
{
    lws::Scene s;
    lws::Item item = Null("M");
    item.channelKeys[0] = {{0, 0}, {1, 10}};
    item.channelKeys[1] = {{0.5f, 4}};
    s.items = {item};
    PutText("Scenes\\Merge.lws", s.Build());
    LwsScene* scene = Lws_Load("Scenes\\Merge", scene_, 0);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->channels[0].keyCount, 3);
    struct Case {
        float t, x, y;
    };
    for (const Case& c :
         {Case{0, 0, 0}, Case{0.25f, 2.5f, 2}, Case{0.5f, 5, 4}, Case{0.75f, 7.5f, 4}, Case{1, 10, 4}}) {
        Lws_SetTime(scene, c.t);
        ExpectMatrix(World(Lws_FindObjectNumbered(scene, "M", 0)),
                     Rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {c.x, c.y, 0}}}, "at " + std::to_string(c.t));
    }
    Lws_Destroy(&scene);
}

// Length 2 s (frames 0..60 at 30 per second): a looping scene asked for
// 2.5 lengths wraps to 1 s, one that does not stays at 2 s; both report the
// end. A looping scene of length 0 and two keys at the same time give
// finite poses.
TEST_F(Scenes, LoopingWrapsAndClampingStopsAtTheEnd)
{
    lws::Scene s;
    s.lastFrame = 60;
    s.items = {Null("N", {MakeKey(0, {0, 0, 0}), MakeKey(2, {4, 0, 0})})};
    PutText("Scenes\\Loop.lws", s.Build());
    struct Case {
        uint32_t flags;
        float t, now, x;
        int32_t end;
    };
    for (const Case& c : {Case{kLwsLoadLoop, 5.0f, 1.0f, 2.0f, 1}, Case{0, 5.0f, 2.0f, 4.0f, 1},
                          Case{kLwsLoadLoop, 1.5f, 1.5f, 3.0f, 0}, Case{0, 2.0f, 2.0f, 4.0f, 1}}) {
        LwsScene* scene = Lws_Load("Scenes\\Loop", nullptr, c.flags | kLwsLoadNoShare);
        ASSERT_NE(scene, nullptr);
        EXPECT_FLOAT_EQ(Lws_GetLength(scene), 2.0f);
        EXPECT_FLOAT_EQ(scene->startTime, 0.0f);
        EXPECT_EQ(Lws_SetTime(scene, c.t), c.end) << "flags " << c.flags << " t " << c.t;
        EXPECT_FLOAT_EQ(Lws_GetTime(scene), c.now) << "flags " << c.flags << " t " << c.t;
        GrV3d p;
        Frame_GetPosition(Lws_FindObjectNumbered(scene, "N", 0), &p);
        EXPECT_FLOAT_EQ(p.x, c.x) << "flags " << c.flags << " t " << c.t;
        // Advancing adds to the current time.
        Lws_Advance(scene, 0.25f);
        EXPECT_FLOAT_EQ(Lws_GetTime(scene),
                        c.now + 0.25f >= 2.0f ? (c.flags ? c.now + 0.25f - 2.0f : 2.0f) : c.now + 0.25f);
        Lws_Destroy(&scene);
    }

    lws::Scene still;
    still.lastFrame = 0;
    still.items = {Null("Z", {MakeKey(0, {1, 0, 0}), MakeKey(0, {3, 0, 0})})};
    still.version = 1;
    PutText("Scenes\\Still.lws", still.Build());
    LwsScene* scene = Lws_Load("Scenes\\Still", scene_, kLwsLoadLoop);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Lws_SetTime(scene, 3.0f), 1);
    EXPECT_EQ(Lws_GetTime(scene), 0.0f);
    const Matrix4 m = World(Lws_FindObjectNumbered(scene, "Z", 0));
    for (const auto& row : m.m)
        for (float v : row) EXPECT_TRUE(std::isfinite(v));
    Lws_Destroy(&scene);
}

// Dissolve 0.25 without an envelope leaves opacity 0.75 for the item and
// what hangs below it; an envelope from 0 at 0 s to 1 at 1 s gives opacity
// 1 - t. A key pair whose scale shrinks to 0 hides the item's object while
// the interpolated scale stays below 1e-5.
TEST_F(Scenes, DissolveFadesAndZeroScaleHides)
{
    for (int version : {1, 3}) {
        lws::Scene s;
        s.version = version;
        s.lastFrame = 30;
        lws::Item fixed = Null("Fixed");
        fixed.dissolve = 0.25f;
        lws::Item fading = Null("Fading", {MakeKey(0, {0, 0, 0}), MakeKey(1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})});
        fading.dissolveKeys = {{0, 0}, {1, 1}};
        s.items = {fixed, fading, Null("Below", {}, 1)};
        const std::string name = "Scenes\\Fade" + std::to_string(version);
        PutText(name + ".lws", s.Build());
        LwsScene* scene = Lws_Load(name.c_str(), nullptr, 0);
        ASSERT_NE(scene, nullptr);
        Frame* f = Lws_FindObjectNumbered(scene, "Fixed", 0);
        Frame* g = Lws_FindObjectNumbered(scene, "Fading", 0);
        Frame* below = Lws_FindObjectNumbered(scene, "Below", 0);
        EXPECT_NEAR(f->opacity, 0.75f * 255, 0.01f) << "version " << version;
        for (float t : {0.0f, 0.5f, 0.9f}) {
            Lws_SetTime(scene, t);
            EXPECT_NEAR(g->opacity, (1 - t) * 255, 0.01f) << "version " << version << " at " << t;
            EXPECT_NEAR(below->opacity, (1 - t) * 255, 0.01f) << "version " << version << " at " << t;
            EXPECT_FALSE(g->flags & kFrameFlagSceneHidden) << "at " << t;
        }
        Lws_SetTime(scene, 1.0f);
        EXPECT_TRUE(g->flags & kFrameFlagSceneHidden);
        Lws_SetTime(scene, 0.5f);
        EXPECT_FALSE(g->flags & kFrameFlagSceneHidden);
        Lws_Destroy(&scene);
    }
}

// ---- A scene drawn --------------------------------------------------------------------

// A blue unlit quad (x and y -0.5..0.5 at depth 5) hangs under a null that
// slides from x = -2 to x = 2 over one second. The sub-camera's view puts
// one unit at depth 5 on 96 pixels around the centre (320, 240), so the quad
// is drawn around x = 320 + 96 X for the null's X.
TEST_F(Scenes, PlayingSceneMovesItsModelAcrossTheScreen)
{
    lwo::Object o;
    lwo::Surface blue;
    blue.name = "Blue";
    blue.colour = {0, 0, 1};
    o.surfaces = {blue};
    lwo::Layer layer;
    layer.points = {{-0.5f, -0.5f, 5}, {-0.5f, 0.5f, 5}, {0.5f, 0.5f, 5}, {0.5f, -0.5f, 5}};
    layer.polygons = {{{0, 1, 2, 3}, 0}};
    o.layers.push_back(layer);
    datatest::WriteBytes(DataPath("Models\\Quad.lwo"), o.Build().Data());

    lws::Scene s;
    s.lastFrame = 30;
    lws::Item quad;
    quad.kind = lws::Item::Object;
    quad.objectFile = "Models\\Quad.lwo";
    quad.parent = 0;
    s.items = {Null("Slider", {MakeKey(0, {-2, 0, 0}), MakeKey(1, {2, 0, 0})}), quad};
    PutText("Slide.lws", s.Build());

    LwsScene* scene = Lws_Load("Slide", scene_, 0);
    ASSERT_NE(scene, nullptr);
    Frame* model = Lws_FindObjectNumbered(scene, "Quad", 0);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(Frame_GetObject(model), nullptr) << "the object is loaded onto its item's frame";
    for (float t : {0.0f, 0.5f, 1.0f}) {
        Lws_SetTime(scene, t);
        const std::vector<uint32_t> frame = DrawScene();
        const float x = -2 + 4 * t;
        const std::string what = "at " + std::to_string(t);
        EXPECT_EQ(Pixel(frame, int(320 + 96 * x), 240), 0x0000FFu) << what << ": the quad";
        for (float other : {-2.0f, 0.0f, 2.0f})
            if (other != x) {
                EXPECT_EQ(Pixel(frame, int(320 + 96 * other), 240), 0u) << what << ": empty at " << other;
            }
    }
    Lws_Destroy(&scene);
    EXPECT_EQ(Pixel(DrawScene(), 320 + 96 * 2, 240), 0u) << "nothing is left once the scene is gone";

    // Load flags reach the model loader: an object of its own on a light
    // frame of its own; frames only: no object at all.
    struct Case {
        uint32_t flags;
        bool object, ownLight, shared;
    };
    for (const Case& c : {Case{kLwsLoadOwnLight | kLwsLoadObjectsUnshared, true, true, false},
                          Case{kLwsLoadFramesOnly, false, false, false}, Case{0, true, false, true}}) {
        LwsScene* loaded = Lws_Load("Slide", scene_, c.flags | kLwsLoadNoShare);
        ASSERT_NE(loaded, nullptr);
        Mesh* mesh = Frame_GetObject(Lws_FindObjectNumbered(loaded, "Quad", 0));
        EXPECT_EQ(mesh != nullptr, c.object) << "flags " << c.flags;
        if (mesh) {
            EXPECT_EQ((mesh->state & kMeshStateOwnLightFrame) != 0, c.ownLight) << "flags " << c.flags;
            EXPECT_EQ(mesh->source == nullptr && !(mesh->state & kMeshStateShared), !c.shared) << "flags " << c.flags;
        }
        Lws_Destroy(&loaded);
    }
}

// ---- Scene cache --------------------------------------------------------------------

// Everything the cache keeps, in one scene: both versions' items, a light,
// a camera, pivots, dissolve and intensity envelopes and bones.
lws::Scene Everything(int version)
{
    lws::Scene s;
    s.version = version;
    s.firstFrame = 15;
    s.lastFrame = 75;
    lws::Item body;
    body.kind = lws::Item::Object;
    body.objectFile = "Models\\Missing.lwo";
    body.keys = {MakeKey(0.5f, {1, 2, 3}, {0.1f, 0.2f, 0.3f}), MakeKey(1.5f, {4, 5, 6}, {0, 0, 0}, {2, 2, 2})};
    body.pivot[1] = 0.5f;
    body.pivotRotation[0] = 0.25f;
    body.dissolveKeys = {{0.5f, 0.0f}, {2.0f, 0.5f}};
    lws::Bone upper;
    upper.name = "Upper";
    upper.restPosition[1] = 1;
    upper.restDirection[1] = kHalfPi;
    upper.weightMap = "UpperWeights";
    upper.falloffType = 3;
    lws::Bone lower = upper;
    lower.name = "Lower";
    lower.parent = 0;
    lower.weightMap = "";
    lower.keys = {MakeKey(0.5f, {0, 1, 0}), MakeKey(1.5f, {0, 2, 0})};
    body.bones = {upper, lower};
    lws::Item lamp;
    lamp.kind = lws::Item::Light;
    lamp.name = "Lamp";
    lamp.parent = 0;
    lamp.light.colour[0] = 1;
    lamp.light.colour[1] = 0.5f;
    lamp.light.colour[2] = 0;
    lamp.light.type = 2;
    lamp.light.range = 12;
    lamp.light.intensityKeys = {{0.5f, 0.2f}, {2.5f, 0.6f}};
    lws::Item eye;
    eye.kind = lws::Item::Camera;
    eye.name = "Eye";
    eye.zoom = 2;
    s.items = {body, Null("Marker", {}, 0), lamp, eye};
    return s;
}

TEST(SceneCache, ParsedSceneRoundTripsByteForByte)
{
    for (int version : {1, 3}) {
        Parsed text(Everything(version).Build());
        ASSERT_EQ(text.ok, 1) << "version " << version;
        const LwsScene& a = text.scene;
        EXPECT_EQ(a.itemCount, 4);
        EXPECT_EQ(a.boneCount, 2);
        EXPECT_EQ(a.lightCount, 1u);
        EXPECT_EQ(a.cameraCount, 1u);
        const std::vector<uint8_t> bytes = text.Encode();

        Parsed back("");
        ASSERT_EQ(Lws_DecodeCache(&back.scene, bytes.data(), bytes.size()), 1) << "version " << version;
        EXPECT_EQ(back.Encode(), bytes) << "version " << version;
        const LwsScene& b = back.scene;
        // The same keys, links and names.
        ASSERT_EQ(b.itemCount, a.itemCount);
        for (uint32_t i = 0; i < a.itemCount; ++i) {
            ASSERT_EQ(b.channels[i].keyCount, a.channels[i].keyCount);
            EXPECT_EQ(std::memcmp(b.channels[i].keys, a.channels[i].keys, a.channels[i].keyCount * sizeof(LwsKey)), 0);
            EXPECT_EQ(b.items[i].parent ? b.items[i].parent - b.items : -1,
                      a.items[i].parent ? a.items[i].parent - a.items : -1);
            EXPECT_STREQ(b.itemNames + b.items[i].nameOffset, a.itemNames + a.items[i].nameOffset);
        }
        ASSERT_EQ(b.boneCount, 2);
        EXPECT_EQ(b.bones[0].child, &b.bones[1]);
        EXPECT_STREQ(b.bones[0].weightMap, "UpperWeights");
        EXPECT_EQ(b.bones[1].weightMap, nullptr);
        EXPECT_STREQ(b.boneNames + b.bones[1].nameOffset, "Lower");
    }
}

// Both versions read the same scene into the same record, apart from the
// format's own rounding of degrees and frames.
TEST(SceneCache, VersionsReadTheSameScene)
{
    Parsed one(Everything(1).Build()), three(Everything(3).Build());
    ASSERT_EQ(one.ok, 1);
    ASSERT_EQ(three.ok, 1);
    EXPECT_FLOAT_EQ(one.scene.startTime, 0.5f);
    EXPECT_FLOAT_EQ(one.scene.length, 2.0f);
    for (uint32_t i = 0; i < one.scene.itemCount; ++i) {
        const LwsChannel& a = one.scene.channels[i];
        const LwsChannel& b = three.scene.channels[i];
        ASSERT_EQ(a.keyCount, b.keyCount) << "item " << i;
        for (uint32_t k = 0; k < a.keyCount; ++k) {
            EXPECT_NEAR(a.keys[k].time, b.keys[k].time, 1e-5f);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(a.keys[k].position[c], b.keys[k].position[c], 1e-5f);
                EXPECT_NEAR(a.keys[k].rotation[c], b.keys[k].rotation[c], 1e-5f);
                EXPECT_NEAR(a.keys[k].scale[c], b.keys[k].scale[c], 1e-5f);
            }
        }
        ASSERT_EQ(a.dissolveKeyCount, b.dissolveKeyCount);
        for (uint32_t k = 0; k < a.dissolveKeyCount; ++k) {
            EXPECT_NEAR(a.dissolveTimes[k], b.dissolveTimes[k], 1e-5f);
            EXPECT_NEAR(a.dissolveValues[k], b.dissolveValues[k], 1e-5f);
        }
    }
    // The body's first key sits at the scene's start: time 0.
    EXPECT_NEAR(three.scene.channels[0].keys[0].time, 0.0f, 1e-6f);
    EXPECT_EQ(three.scene.channels[2].light->colour, 0xFFFF8000u);
}

// Every cut of a good cache, and links, counts and the magic word spoiled
// one at a time, are refused with nothing left allocated.
TEST(SceneCache, TruncatedOrCorruptCacheIsRefused)
{
    Parsed text(Everything(3).Build());
    ASSERT_EQ(text.ok, 1);
    const std::vector<uint8_t> good = text.Encode();
    for (size_t cut = 0; cut < good.size(); ++cut) {
        LwsScene s{};
        ASSERT_EQ(Lws_DecodeCache(&s, good.data(), cut), 0) << "cut at " << cut;
        EXPECT_EQ(s.channels, nullptr);
        EXPECT_EQ(s.itemNames, nullptr);
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    LwsScene s{};
    EXPECT_EQ(Lws_DecodeCache(&s, longer.data(), longer.size()), 0) << "bytes after the end";

    // Each word of the file replaced by 0xFFFFFFFF or 0x7FFF7FFF: whatever is
    // accepted must encode again to exactly what was read.
    for (size_t at = 0; at + 4 <= good.size(); at += 4) {
        for (uint32_t value : {0xFFFFFFFFu, 0x7FFF7FFFu}) {
            std::vector<uint8_t> bad = good;
            std::memcpy(&bad[at], &value, 4);
            Parsed back("");
            if (Lws_DecodeCache(&back.scene, bad.data(), bad.size())) {
                EXPECT_EQ(back.Encode(), bad) << "word at " << at;
            }
        }
    }
}

TEST(SceneText, BadTextsAreRefused)
{
    const std::string header = "LWSC\n3\n\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"header only", "LWSC\n"},
        {"unknown version", "LWSC\n2\n"},
        {"zero frames per second", header + "FramesPerSecond 0\n"},
        {"key count beyond the text",
         "LWSC\n1\nAddNullObject N\nObjectMotion (unnamed)\n  9\n  4000\n  0 0 0 0 0 0 1 1 1\n"},
        {"negative key count", "LWSC\n1\nAddNullObject N\nObjectMotion (unnamed)\n  9\n  -1\n"},
        {"envelope count beyond the text", header + "AddNullObject N\nObjectDissolve (envelope)\n{ Envelope\n  9999\n"},
        {"motion cut short", "LWSC\n1\nAddNullObject N\nObjectMotion (unnamed)\n  9\n  1\n  0 0 0 0 0 0 1 1 1\n"},
    };
    for (const Case& c : cases) {
        LwsScene s{};
        EXPECT_EQ(Lws_ParseText(&s, c.text.data(), c.text.size()), 0) << c.what;
        EXPECT_EQ(s.channels, nullptr) << c.what;
        EXPECT_EQ(s.itemNames, nullptr) << c.what;
    }
}

// Parents by object number or item id that name nothing, the item itself, a
// light, or close a loop leave the item at the top level; bone parents the
// same within their object.
TEST(SceneText, BadParentsLeaveItemsAtTheTopLevel)
{
    const std::string start = "LWSC\n3\nAddNullObject A\nAddNullObject B\n";
    struct Case {
        const char* what;
        std::string text;
        long parentOfB; // item index, -1 top level
    };
    const Case cases[] = {
        {"object number", start + "ParentObject 1\n", 0},
        {"object item id", start + "ParentItem 10000000\n", 0},
        {"missing object", start + "ParentObject 9\n", -1},
        {"itself", start + "ParentObject 2\n", -1},
        {"zero", start + "ParentObject 0\n", -1},
        {"light item id", start + "ParentItem 20000000\n", -1},
        {"object id beyond the objects", start + "ParentItem 10FF0000\n", -1},
        {"loop", "LWSC\n3\nAddNullObject A\nParentObject 2\nAddNullObject B\nParentObject 1\n", -1},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        ASSERT_EQ(p.ok, 1) << c.what;
        ASSERT_EQ(p.scene.itemCount, 2) << c.what;
        const LwsItem& b = p.scene.items[1];
        EXPECT_EQ(b.parent ? b.parent - p.scene.items : -1, c.parentOfB) << c.what;
    }
    Parsed bones("LWSC\n3\nLoadObjectLayer 1 Arm.lwo\nAddBone\nParentItem 40000000\nAddBone\nParentItem 40000007\n");
    ASSERT_EQ(bones.ok, 1);
    ASSERT_EQ(bones.scene.boneCount, 2);
    EXPECT_EQ(bones.scene.bones[0].child, nullptr) << "a bone is not its own parent";
    EXPECT_EQ(bones.scene.bones[1].child, nullptr);
}

// Item names and object files are the last word of their line (writers that
// put an item id first included); an object's item is named after its file
// without folders and extension; lights and cameras without names get
// "Light" and "Camera".
TEST(SceneText, ItemNamesAndFiles)
{
    Parsed p("LWSC\n3\nLoadObjectLayer 1 Models\\Kart.lwo\nLoadObjectLayer 1 10000001 Objects/Wheel.lwo\n"
             "AddNullObject Pin\nAddNullObject 10000003 Flag\nAddLight\nAddCamera\n");
    ASSERT_EQ(p.ok, 1);
    ASSERT_EQ(p.scene.itemCount, 6);
    struct Case {
        const char* name;
        const char* file; // null: no object file
    };
    const Case cases[] = {{"Kart", "Models\\Kart.lwo"},
                          {"Wheel", "Objects/Wheel.lwo"},
                          {"Pin", nullptr},
                          {"Flag", nullptr},
                          {"Light", nullptr},
                          {"Camera", nullptr}};
    for (uint32_t i = 0; i < 6; ++i) {
        const LwsItem& item = p.scene.items[i];
        EXPECT_STREQ(p.scene.itemNames + item.nameOffset, cases[i].name) << "item " << i;
        if (cases[i].file) {
            EXPECT_STREQ(p.scene.itemNames + item.value, cases[i].file) << "item " << i;
        } else {
            EXPECT_EQ(item.value, kLwsNoLink) << "item " << i;
        }
    }
}

TEST_F(Scenes, CacheIsWrittenReadInsteadOfTheTextAndRebuiltWhenOlder)
{
    PutText("Scenes\\Cached.lws", Everything(3).Build());
    LwsScene* first = Lws_Load("Scenes\\Cached", scene_, kLwsLoadNoShare);
    ASSERT_NE(first, nullptr);
    const std::string cache = CacheOf("Scenes\\Cached.lws");
    const std::vector<uint8_t> written = ReadData(cache);
    ASSERT_FALSE(written.empty()) << "the parsed scene is cached";
    EXPECT_FALSE(fs::exists(DataPath(cache + ".tmp")));
    {
        Parsed text(Everything(3).Build());
        EXPECT_EQ(text.Encode(), written);
    }

    // The text gone: the cache alone gives the same scene and poses.
    fs::remove(DataPath("Scenes\\Cached.lws"));
    LwsScene* second = Lws_Load("Scenes\\Cached", scene_, kLwsLoadNoShare);
    ASSERT_NE(second, nullptr);
    for (float t : {0.0f, 0.7f, 1.4f}) {
        Lws_SetTime(first, t);
        Lws_SetTime(second, t);
        for (uint32_t i = 0; i < first->itemCount + first->boneCount; ++i) {
            Matrix4 a = World(first->frames[i]), b = World(second->frames[i]);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "frame " << i << " at " << t;
        }
    }
    Lws_Destroy(&second);

    // A damaged cache next to the text: the text is read again and the cache
    // written anew.
    PutText("Scenes\\Cached.lws", Everything(3).Build());
    std::vector<uint8_t> cut(written.begin(), written.begin() + std::ptrdiff_t(written.size() / 2));
    datatest::WriteBytes(DataPath(cache), cut);
    fs::last_write_time(DataPath(cache), fs::last_write_time(DataPath("Scenes\\Cached.lws")) + std::chrono::hours(1));
    second = Lws_Load("Scenes\\Cached", nullptr, kLwsLoadNoShare);
    ASSERT_NE(second, nullptr) << "a short cache falls back to the text";
    EXPECT_EQ(ReadData(cache), written);
    Lws_Destroy(&second);

    // A text newer than its cache is parsed again.
    lws::Scene changed = Everything(3);
    changed.lastFrame = 105;
    PutText("Scenes\\Cached.lws", changed.Build());
    fs::last_write_time(DataPath("Scenes\\Cached.lws"), fs::last_write_time(DataPath(cache)) + std::chrono::hours(2));
    second = Lws_Load("Scenes\\Cached", nullptr, kLwsLoadNoShare);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(Lws_GetLength(second), 3.0f);
    EXPECT_NE(ReadData(cache), written);
    Lws_Destroy(&second);
    Lws_Destroy(&first);
    EXPECT_EQ(Lws_Load("Scenes\\Nowhere", nullptr, 0), nullptr);
}

// ---- Sharing, instances, cameras, lights, bones ----------------------------------------

TEST_F(Scenes, SecondLoadSharesTheScenesDataWithFramesOfItsOwn)
{
    PutText("Scenes\\Shared.lws", ParentAndChild(3).Build());
    LwsScene* a = Lws_Load("Scenes\\Shared", scene_, 0);
    LwsScene* b = Lws_Load("SCENES\\SHARED.LWS", scene_, 0);
    LwsScene* c = Lws_Load("Scenes\\Shared", scene_, kLwsLoadNoShare);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(b->channels, a->channels) << "the same file and flags share";
    EXPECT_NE(c->channels, a->channels) << "an unshared load has its own";
    EXPECT_NE(b->frames[0], a->frames[0]);
    EXPECT_EQ(a->flags & kLwsSceneShared, uint32_t(kLwsSceneShared));
    char name[32];
    Frame_GetName(b->frames[1], name, sizeof name);
    EXPECT_STREQ(name, "C_00");
    EXPECT_EQ(Frame_GetParent(Lws_FindObjectNumbered(b, "C", 0)), Lws_FindObjectNumbered(b, "P", 0));

    // Each plays on its own.
    Lws_SetTime(a, 1.0f);
    Lws_SetTime(b, 0.5f);
    GrV3d pa, pb;
    Frame_GetPosition(Lws_FindObjectNumbered(a, "P", 0), &pa);
    Frame_GetPosition(Lws_FindObjectNumbered(b, "P", 0), &pb);
    EXPECT_FLOAT_EQ(pa.x, 2.0f);
    EXPECT_FLOAT_EQ(pb.x, 1.0f);

    // The first holder goes: the other keeps the data and the table entry.
    Lws_Destroy(&a);
    EXPECT_EQ(b->flags & kLwsSceneShared, uint32_t(kLwsSceneShared));
    LwsScene* d = Lws_Load("Scenes\\Shared", nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->channels, b->channels);
    Lws_Destroy(&b);
    Lws_Destroy(&d);
    EXPECT_EQ(List_GetCount(Lws_GetSharedTable()), 0u);
    Lws_Destroy(&c);
    EXPECT_EQ(List_GetCount(Lws_GetPool()), 0u);
}

TEST_F(Scenes, NumberedItemsCamerasLightsAndBones)
{
    lws::Scene s = Everything(3);
    s.items.push_back(Null("Exhaust"));
    s.items.push_back(Null("Exhaust"));
    s.items.push_back(Null("Odd-Name"));
    s.items.push_back(Null("&T_Music_slider"));
    lws::Item dark;
    dark.kind = lws::Item::Light;
    dark.name = "Dark";
    dark.light.colour[0] = dark.light.colour[1] = dark.light.colour[2] = 0;
    s.items.push_back(dark);
    PutText("Scenes\\Kit.lws", s.Build());
    LwsScene* scene = Lws_Load("Scenes\\Kit", scene_, 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(Lws_FindObjectNumbered(scene, "Exhaust", 0), nullptr);
    EXPECT_NE(Lws_FindObjectNumbered(scene, "Exhaust", 1), nullptr);
    EXPECT_NE(Lws_FindObjectNumbered(scene, "Exhaust", 0), Lws_FindObjectNumbered(scene, "Exhaust", 1));
    EXPECT_EQ(Lws_FindObjectNumbered(scene, "Exhaust", 2), nullptr);
    EXPECT_NE(Lws_FindObjectNumbered(scene, "Odd_Name", 0), nullptr);
    // An item is found by the name it was given, whatever characters the
    // frame's own name had to replace.
    EXPECT_EQ(Lws_FindObjectNumbered(scene, "Odd-Name", 0), Lws_FindObjectNumbered(scene, "Odd_Name", 0));
    Frame* slider = Lws_FindObjectNumbered(scene, "&T_Music_slider", 0);
    EXPECT_NE(slider, nullptr);
    EXPECT_NE(slider, Lws_FindObjectNumbered(scene, "Odd-Name", 0));

    float fov = 0;
    Frame* eye = Lws_GetCamera(scene, 0, &fov);
    EXPECT_EQ(eye, Lws_FindObjectNumbered(scene, "Eye", 0));
    EXPECT_FLOAT_EQ(fov, 2 * std::atan(0.5f)); // zoom factor 2
    EXPECT_EQ(Lws_GetCamera(scene, 1, &fov), nullptr);

    // The lamp (red 255, green 128, blue 0) is a spot light despite its zero
    // blue; the black light makes none. Its intensity follows the envelope
    // x 5: 0.2 at 0.5 s and 0.6 at 2.5 s, scene times 0 and 2.
    ASSERT_EQ(scene->lightCount, 2u);
    EngineLight* lamp = scene->lights[0];
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->type, uint32_t(kLightSoftSpot));
    EXPECT_NEAR(lamp->green, 128.0f / 255, 1e-4f);
    EXPECT_FLOAT_EQ(Light_GetRadius(lamp), 12.0f);
    EXPECT_EQ(scene->lights[1], nullptr);
    Lws_SetTime(scene, 1.0f);
    EXPECT_NEAR(lamp->intensity, (0.2f + 0.4f * 0.5f) * 5, 1e-4f);

    // Bones: Lower hangs under Upper, Upper under the object's frame, each at
    // its rest position; Lower plays its keys.
    Frame* upper = Lws_FindObjectNumbered(scene, "Upper", 0);
    Frame* lower = Lws_FindObjectNumbered(scene, "Lower", 0);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(Frame_GetParent(lower), upper);
    EXPECT_EQ(Frame_GetParent(upper), Lws_FindObjectNumbered(scene, "Missing", 0));
    // Lower's keys: y 1 at 0 s and 2 at 1 s of scene time.
    GrV3d p;
    Frame_GetPosition(lower, &p);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    Lws_SetTime(scene, 0.5f);
    Frame_GetPosition(lower, &p);
    EXPECT_FLOAT_EQ(p.y, 1.5f);

    // Key number 1 of the first channel with two keys: the body's at 1 s.
    Lws_SetTimeToKey(scene, 1);
    EXPECT_FLOAT_EQ(Lws_GetTime(scene), 1.0f);
    Lws_SetTimeToKey(scene, 7);
    EXPECT_FLOAT_EQ(Lws_GetTime(scene), 1.0f) << "no channel has eight keys";

    // An instance has its own lights on its own frames.
    LwsScene* copy = Lws_Instantiate(scene, scene_);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->lights[0], nullptr);
    EXPECT_NE(copy->lights[0], lamp);
    EXPECT_EQ(Frame_GetParent(copy->lights[0]->frame), Lws_FindObjectNumbered(copy, "Lamp", 0));
    EXPECT_EQ(Frame_GetParent(Lws_FindObjectNumbered(copy, "Lower", 0)), Lws_FindObjectNumbered(copy, "Upper", 0));
    Lws_Destroy(&scene);
    Lws_SetTime(copy, 1.0f);
    EXPECT_NEAR(copy->lights[0]->intensity, 2.0f, 1e-4f);
    Lws_Destroy(&copy);
}

// ---- Skinned objects ------------------------------------------------------------------

// The bone strip (model_fixture.h) hangs at (0, 0, 5) in a scene, with two
// bones along x bound by its weight maps: Left from (-2, 0, 0) to
// (-1, 0, 0) (heading pi/2 turns the bone's z axis to +x) and Right from
// (2, 0, 0) to (1, 0, 0), raised to (2, 1, 0) by its keys over the scene's
// one second. Loaded, the strip is skinned from the weights the loader
// computes and drawn bent at 1 s; a second load of the shared scene is an
// instance with a skin binding of its own, bent by its own bones only; a
// third, unshared load from the scene and weight caches bends the same.
TEST_F(Scenes, SkinnedObjectDrawsBentByItsBonesAndInstancesByTheirOwn)
{
    PutObject("Scenes\\Models\\Strip.lwo", modeltest::BoneStrip());
    lws::Scene s;
    s.lastFrame = 30;
    lws::Item strip;
    strip.kind = lws::Item::Object;
    strip.objectFile = "Models\\Strip.lwo";
    strip.keys = {MakeKey(0, {0, 0, 5})};
    lws::Bone left;
    left.name = "Left";
    left.restPosition[0] = -2;
    left.restDirection[0] = kHalfPi;
    left.weightMap = "Left";
    lws::Bone right = left;
    right.name = "Right";
    right.restPosition[0] = 2;
    right.restDirection[0] = -kHalfPi;
    right.weightMap = "Right";
    right.keys = {MakeKey(0, {2, 0, 0}, {-kHalfPi, 0, 0}), MakeKey(1, {2, 1, 0}, {-kHalfPi, 0, 0})};
    strip.bones = {left, right};
    s.items = {strip};
    PutText("Scenes\\Skin.lws", s.Build());

    const auto skinOf = [](LwsScene* scene) {
        Mesh* mesh = Frame_GetObject(Lws_FindObjectNumbered(scene, "Strip", 0));
        return mesh ? mesh->perVertex : nullptr;
    };
    Frame* first = Frame_Create(scene_);
    LwsScene* a = Lws_Load("Scenes\\Skin", first, 0);
    ASSERT_NE(a, nullptr);
    SkinWeights* skin = skinOf(a);
    ASSERT_NE(skin, nullptr) << "the object has bone weights";
    ASSERT_NE(skin->hierarchy, nullptr);
    EXPECT_EQ(skin->slotCount, 2u);
    Mesh* mesh = Frame_GetObject(Lws_FindObjectNumbered(a, "Strip", 0));
    EXPECT_NE(GpSkinGeometryGetSkin(GpAtomicGetGeometry(mesh->model->atomic)), nullptr);
    char bwl[CACHE_PATH_SIZE];
    SkinWeights_GetCachePath(bwl, "Scenes\\Models\\Strip");
    EXPECT_FALSE(ReadData(bwl).empty()) << "the weights are cached";

    ExpectBoneStrip(DrawScene(), false, "at 0 s");
    Lws_SetTime(a, 1.0f);
    ExpectBoneStrip(DrawScene(), true, "at 1 s");
    Lws_SetTime(a, 0.0f);

    // The instance: its own record and hierarchy, bound to its own bones.
    Frame_SetFlags(first, kFrameFlagSubtreeHidden, 1);
    Frame* second = Frame_Create(scene_);
    LwsScene* b = Lws_Load("Scenes\\Skin", second, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->channels, a->channels) << "an instance of the shared scene";
    SkinWeights* copy = skinOf(b);
    ASSERT_NE(copy, nullptr) << "the instance carries a skin binding";
    EXPECT_NE(copy, skin);
    EXPECT_NE(copy->hierarchy, skin->hierarchy);
    for (uint32_t slot = 0; slot < copy->slotCount; ++slot) {
        EXPECT_NE(copy->frames[slot], skin->frames[slot]) << "slot " << slot;
        EXPECT_EQ(Frame_GetParent(copy->frames[slot]), Lws_FindObjectNumbered(b, "Strip", 0)) << "slot " << slot;
    }
    Lws_SetTime(a, 1.0f);
    ExpectBoneStrip(DrawScene(), false, "the instance while the first scene is at 1 s");
    Lws_SetTime(a, 0.0f);
    Lws_SetTime(b, 1.0f);
    ExpectBoneStrip(DrawScene(), true, "the instance at 1 s");
    Lws_Destroy(&a);
    ExpectBoneStrip(DrawScene(), true, "the instance outlives the first scene");
    Lws_Destroy(&b);

    // From the scene's cache and the weights' cache.
    Frame_SetFlags(second, kFrameFlagSubtreeHidden, 1);
    LwsScene* c = Lws_Load("Scenes\\Skin", scene_, kLwsLoadNoShare);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(skinOf(c), nullptr);
    Lws_SetTime(c, 1.0f);
    ExpectBoneStrip(DrawScene(), true, "loaded again from the caches, at 1 s");
    Lws_Destroy(&c);
}

} // namespace
