// Engine lights over the world library on the software device: the library
// light each engine type makes, the colour rule, world membership, clones,
// destruction and the library frame following the engine frame.
#include "engine/graphics/light.h"

#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/core/list.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "render/toolkit/gt2d.h"
#include "render/world/light.h"
#include "render/world/world.h"
#include "tests/render/d3d8/camera_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Pi / 4 in radians, 45 degrees: the cone angle a new light reports, whatever its type.
constexpr float kQuarterPi = 0.7853982f;

// Fixture that brings up the world library, camera, frame and light modules in that order for each
// test. The tests share engine-wide state through it: the main camera's world, the frame pool and
// the light module's own lights. Lights a test leaves alive are destroyed by Light_Close in
// TearDown.
class Lights : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // A fatal failure here or below returns from SetUp at once and googletest skips the test
        // body, but TearDown still runs.
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        OpenAndStart();
        Win_InitVideoDefaults();
        // The window and screen size reach the engine through global records, not arguments, so
        // they are filled in before Camera_Open.
        Win_GetMainWindowInfo()->window = window_;
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        ASSERT_NE(Camera_Open(kWidth, kHeight), nullptr);
        ASSERT_NE(Frame_Open(), nullptr);
        Light_Open();
        scene_ = Frame_Create(nullptr);
    }

    void TearDown() override
    {
        // Lights go first: destroying one also destroys its engine frame, which needs the frame
        // module still open. The rest closes in the reverse of SetUp's order.
        Light_Close();
        Frame_Close();
        Camera_Close();
        Gt2dClose();
        // The record is global, so the handle is cleared before the base fixture tears down and
        // does not carry over into the next test.
        Win_GetMainWindowInfo()->window = HWND{};
        CameraTest::TearDown();
    }

    // Lights in the main camera's world's list for local or directional
    // lights.
    static int InWorld(bool local)
    {
        GpWorld* world = Camera_GetWorld();
        // Point and spot lights are counted in the local list, ambient and directional ones in the
        // other.
        GrLink* head = local ? &world->localLightList : &world->directionalLightList;
        int count = 0;
        // The list is circular and its head is a link that belongs to no light, so an empty list
        // has head->next == head and counts 0.
        for (GrLink* link = head->next; link != head; link = link->next) ++count;
        return count;
    }

    static void ExpectColour(const EngineLight* light, float r, float g, float b, const std::string& what)
    {
        // Reads the library light's colour, the product of base, intensity and factor, not the
        // engine light's settings. Alpha has to stay exactly 1, however bright or dark the light
        // is.
        const GpRGBAReal& c = light->light->color;
        EXPECT_NEAR(c.red, r, 1e-6f) << what;
        EXPECT_NEAR(c.green, g, 1e-6f) << what;
        EXPECT_NEAR(c.blue, b, 1e-6f) << what;
        EXPECT_EQ(c.alpha, 1.0f) << what;
    }

    Frame* scene_ = nullptr;
};

TEST_F(Lights, EachTypeMakesItsLibraryLightWithTheDefaults)
{
    struct Case {
        uint32_t type;
        uint8_t library;
    };
    const Case cases[] = {
        {kLightAmbient, gpLIGHTAMBIENT},
        {kLightPoint, gpLIGHTPOINT},
        {kLightSpot, gpLIGHTSPOT},
        {kLightSoftSpot, gpLIGHTSPOTSOFT},
        {kLightDirectional, gpLIGHTDIRECTIONAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EngineLight* light = Light_Create(scene_, c.type);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(GpLightGetType(light->light), c.library);
        EXPECT_EQ(GpLightGetFlags(light->light), 0) << "lighting nothing while off";
        EXPECT_EQ(light->on, 0u);
        EXPECT_EQ(Light_GetRadius(light), 10.0f);
        EXPECT_NEAR(Light_GetConeAngle(light), kQuarterPi, 1e-6f);
        ExpectColour(light, 1, 1, 1, "white");
        EXPECT_EQ(Frame_GetParent(light->frame), scene_);
        EXPECT_EQ(GpLightGetFrame(light->light), light->libraryFrame);
    }
    // Taken after the loop, so the frames of the five lights still alive are part of the baseline
    // and only the refused create is measured.
    const uint32_t frames = List_GetCount(Frame_GetPool());
    EXPECT_EQ(Light_Create(scene_, 5), nullptr);
    EXPECT_EQ(List_GetCount(Frame_GetPool()), frames) << "nothing left behind";
}

// The library colour is always base x intensity x factor, whichever changed
// last; a factor of 0 blacks the light out and keeps the intensity.
TEST_F(Lights, ColourIsBaseTimesIntensityTimesFactor)
{
    EngineLight* light = Light_Create(scene_, kLightPoint);
    ASSERT_NE(light, nullptr);
    Light_SetIntensity(light, 0.5f);
    // Bytes are scaled by 1/255: 51 gives 0.2, and at intensity 0.5 that is 0.1.
    Light_SetColour(light, 255, 51, 0);
    ExpectColour(light, 0.5f, 0.1f, 0.0f, "colour set after the intensity");
    Light_SetIntensity(light, 2.0f);
    // Red reaches 2.0: the product is not clamped to 1.
    ExpectColour(light, 2.0f, 0.4f, 0.0f, "intensity 2");
    Light_SetIntensityFactor(light, 0.25f);
    ExpectColour(light, 0.5f, 0.1f, 0.0f, "factor 0.25");
    Light_SetIntensityFactor(light, 0.0f);
    ExpectColour(light, 0, 0, 0, "factor 0");
    EXPECT_EQ(light->intensity, 2.0f);
    Light_SetIntensityFactor(light, 1.0f);
    ExpectColour(light, 2.0f, 0.4f, 0.0f, "factor restored");
    Light_SetColour(light, 0, 255, 102);
    // 102 / 255 = 0.4, times intensity 2 and factor 1 gives 0.8.
    ExpectColour(light, 0.0f, 2.0f, 0.8f, "a new colour keeps intensity and factor");
}

// Switching on adds to the main camera's world once; off takes it out.
TEST_F(Lights, SwitchingOnTwiceAddsTheLightOnce)
{
    EngineLight* point = Light_Create(scene_, kLightPoint);
    EngineLight* ambient = Light_Create(scene_, kLightAmbient);
    ASSERT_NE(point, nullptr);
    ASSERT_NE(ambient, nullptr);
    Light_SetOn(point, 1);
    // Linking the light a second time would make the count below 2 or damage the list.
    Light_SetOn(point, 1);
    Light_SetOn(ambient, 1);
    EXPECT_EQ(InWorld(true), 1);
    EXPECT_EQ(InWorld(false), 1);
    EXPECT_EQ(GpLightGetFlags(point->light), gpLIGHTLIGHTATOMICS);
    Light_SetOn(point, 0);
    Light_SetOn(point, 0);
    EXPECT_EQ(InWorld(true), 0);
    EXPECT_EQ(GpLightGetFlags(point->light), 0);
    // The ambient light is still on here, so the destroy itself has to unlink it.
    Light_Destroy(ambient);
    EXPECT_EQ(InWorld(false), 0) << "destroying an on light takes it out of the world";
}

TEST_F(Lights, CloneOfAnOnLightIsOnWithTheSameSettings)
{
    EngineLight* spot = Light_Create(scene_, kLightSpot);
    ASSERT_NE(spot, nullptr);
    Light_SetColour(spot, 255, 0, 51);
    Light_SetIntensity(spot, 3.0f);
    Light_SetIntensityFactor(spot, 0.5f);
    Light_SetRadius(spot, 25.0f);
    Light_SetConeAngle(spot, 0.3f);
    Light_SetOn(spot, 1);
    Frame* other = Frame_Create(scene_);
    EngineLight* clone = Light_Clone(spot, other);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->type, kLightSpot);
    EXPECT_EQ(clone->on, 1u);
    // The source and its clone are both in the world.
    EXPECT_EQ(InWorld(true), 2);
    EXPECT_EQ(Frame_GetParent(clone->frame), other);
    EXPECT_EQ(Light_GetRadius(clone), 25.0f);
    EXPECT_NEAR(Light_GetConeAngle(clone), 0.3f, 1e-5f);
    // 255 gives 1 x 3 x 0.5 = 1.5 and 51 gives 0.2 x 3 x 0.5 = 0.3.
    ExpectColour(clone, 1.5f, 0.0f, 0.3f, "clone");
    // Intensity and factor are checked apart, since an intensity of 1.5 with factor 1 would give
    // the same colour.
    EXPECT_EQ(clone->intensity, 3.0f);
    EXPECT_EQ(clone->intensityFactor, 0.5f);

    Light_SetOn(spot, 0);
    EngineLight* offClone = Light_Clone(spot, other);
    ASSERT_NE(offClone, nullptr);
    EXPECT_EQ(offClone->on, 0u);
    // The one left is the first clone: switching the source off does not touch it, and a clone of
    // an off light joins no list.
    EXPECT_EQ(InWorld(true), 1);
}

// Destroying a light destroys its engine frame; closing the module destroys
// every light still alive.
TEST_F(Lights, DestroyAndCloseTakeEverythingDown)
{
    // A baseline, not zero: the pool already holds scene_ and whatever else the setup made.
    const uint32_t frames = List_GetCount(Frame_GetPool());
    EngineLight* a = Light_Create(scene_, kLightPoint);
    EngineLight* b = Light_Create(scene_, kLightDirectional);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Light_SetOn(a, 1);
    Light_SetOn(b, 1);
    // One pool entry per light, so the library frames are not counted here.
    EXPECT_EQ(List_GetCount(Frame_GetPool()), frames + 2);
    Light_Destroy(a);
    EXPECT_EQ(List_GetCount(Frame_GetPool()), frames + 1);
    EXPECT_EQ(InWorld(true), 0);
    // The directional light is still on, so closing has to take it out of the world as well as
    // free its frame. Neither pointer may be used after this.
    Light_Close();
    EXPECT_EQ(List_GetCount(Frame_GetPool()), frames);
    EXPECT_EQ(InWorld(false), 0);
    // Reopened so that the Light_Close in TearDown has an open module to close.
    Light_Open();
}

// The library frame follows the engine frame's world matrix at every
// scene render: the light's frame under a group at (3, 0, 0) turned a
// quarter about y (its z axis along world -x), itself at (0, 0, 2) in the
// group, is at (1, 0, 0).
TEST_F(Lights, SceneRendersPlaceTheLibraryFrames)
{
    Frame* group = Frame_Create(scene_);
    const GrV3d yAxis = {0, 1, 0}, groupPos = {3, 0, 0}, lightPos = {0, 0, 2};
    // The turn takes the light's (0, 0, 2) to (-2, 0, 0), and adding the group's (3, 0, 0) gives
    // (1, 0, 0).
    Frame_SetRotation(group, &yAxis, 1.5707964f);
    Frame_SetPosition(group, &groupPos);
    EngineLight* light = Light_Create(group, kLightSpot);
    ASSERT_NE(light, nullptr);
    Frame_SetPosition(light->frame, &lightPos);
    SubCamera* sub = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
    ASSERT_NE(sub, nullptr);
    // The light was never switched on, so the render has to update the frames of lights that are
    // off too.
    Camera_RenderScene(sub, scene_, nullptr, 0);
    const GrMatrix* m = GrFrameGetMatrix(light->libraryFrame);
    EXPECT_NEAR(m->pos.x, 1.0f, 1e-5f);
    EXPECT_NEAR(m->pos.y, 0.0f, 1e-5f);
    EXPECT_NEAR(m->pos.z, 0.0f, 1e-5f);
    EXPECT_NEAR(m->at.x, -1.0f, 1e-5f) << "the at axis turned to -x";

    const GrV3d moved = {0, 1, 2};
    Frame_SetPosition(light->frame, &moved);
    // Without a render, this call alone carries the move over. The group turns about y, so the
    // light's local height of 1 is also its world height.
    Light_UpdateAll();
    EXPECT_NEAR(GrFrameGetMatrix(light->libraryFrame)->pos.y, 1.0f, 1e-6f);
}

} // namespace
