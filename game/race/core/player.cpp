/*
 * Owns the list of players in a race and ties each one to a kart, and a person also to a chase
 * camera, a sub-camera, weather and display pages. Race_CreatePlayers fills the list, Player_Reset
 * puts karts at their starts and lays out the viewports, Players_Update steps karts before
 * cameras, and Player_RenderViewports draws each view and then the dividers and displays. The
 * file-wide g_list is shared by nearly all of it and has to exist before a player can be made. A
 * player without a camera has no viewport, and viewportCount follows that.
 */
#include "game/race/core/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vifrontend.h"
#include "engine/objects/animpath.h"
#include "engine/objects/object.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/objects/objectcollision.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/drawlog.h"
#include "game/race/weapons/effects.h"
#include "game/race/hud/hud.h"
#include "game/race/core/race.h"
#include "game/race/modes/taxi.h"
#include "game/race/karts/truck.h"
#include "game/race/hud/weather.h"

namespace {

// Radians. With exactly two local players the cut brings it to 0.6, since their views are full
// width and half height.
constexpr float kBaseFov = 0.9f;
constexpr float kTwoPlayerFovCut = 0.3f;
constexpr float kDefaultNear = 0.4f;
constexpr float kDefaultFar = 700.0f;
constexpr float kMaxMoney = 9999.0f;
constexpr const char* kHudPages = "Configs\\Interface\\Hud.cfg";

// Race lifetime: Player_CreateList to Player_DestroyList.
PlayerList* g_list = nullptr;

// The light textures the effects handed over; forgotten with the list.
struct LightTextures {
    Sprite3d* head;
    Sprite3d* tail;
} g_lights;

constexpr GrV2d kLightSize{3.0f, 3.0f};
constexpr GrRGBA kHeadLight{255, 255, 230, 255};
constexpr GrRGBA kBrakeLight{255, 32, 32, 255};
constexpr GrRGBA kReverseLight{255, 255, 255, 255};

void QueueLights(Frame* kartFrame, Frame* world, const GrV3d* points, uint32_t count, Sprite3d* texture, GrRGBA colour)
{
    // Until the effects hand over their textures there is nothing to draw with, so the lights are
    // left out.
    if (texture == nullptr || points == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        GrV3d centre = points[i];
        // The points are stored in kart space while the quads are placed in the object world, so
        // each centre is converted first.
        if (world != nullptr) Frame_TransformPointBetween(kartFrame, world, &centre, &points[i]);
        PrimBatch_SetWrap(1);
        PrimBatch_AddQuad(nullptr, texture, &centre, colour, 0.0f, kLightSize, 0);
    }
}

VhWorld* World() { return Race_GetPhysicsWorld(); }

// The middle of a kart above its origin: what a camera keeps in view.
constexpr float kKartMiddle = 0.5f;

// Three and four players keep the full 0.9, as their quarter views have the shape of the whole
// screen.
float BaseFov() { return kBaseFov - (Game_GetLocalPlayerCount() == 2 ? kTwoPlayerFovCut : 0.0f); }

// The camera's three settings before the vehicle configuration speaks.
struct CameraDefaults {
    float followRate;
    GrV3d offset, look;
    int32_t lineOfSight;
};
// The middle row starts without a line-of-sight test: its camera sits only 1 behind the kart's
// origin. The vehicle's own keys can replace each of these values.
constexpr CameraDefaults kCameraDefaults[CHASECAM_SETTINGS] = {
    {2.0f, {0.0f, 4.5f, -8.0f}, {0.0f, 4.0f, 2.8f}, 1},
    {10.0f, {0.0f, 3.0f, -1.0f}, {0.0f, 3.0f, 0.5f}, 0},
    {10.0f, {0.0f, 4.75f, -1.0f}, {0.0f, 4.0f, 2.0f}, 1},
};
// 25 ahead of the kart and looking back at it. The trackside type uses the same offset as its lead
// point, so changing it also changes when the trackside cameras switch.
constexpr GrV3d kRearOffset{0.0f, 5.0f, 25.0f};
constexpr GrV3d kRearLook{0.0f, 3.0f, 0.0f};
constexpr float kDropValue = 0.5f;

GrV3d Vector(const float v[3]) { return {v[0], v[1], v[2]}; }

// "VhRaycastVehicle" / "Camera" of the vehicle configuration over the
// defaults.
void ReadCameraKeys(Player* p, const char* vehicleName)
{
    // The defaults go in first and the file's keys over them, so a vehicle without a
    // configuration, or with only some keys, still gets three usable views.
    ChaseCam* c = p->camera;
    for (int32_t m = 0; m < CHASECAM_SETTINGS; ++m) {
        const CameraDefaults& d = kCameraDefaults[m];
        ChaseCam_SetPositionOffset(c, m, &d.offset);
        ChaseCam_SetLookOffset(c, m, &d.look);
        ChaseCam_SetFollowRate(c, m, d.followRate);
        ChaseCam_SetLookRate(c, m, 1.0f);
        ChaseCam_SetFlags(c, m, d.lineOfSight, d.lineOfSight, 0);
        p->views.views[m][0] = 1;
    }
    p->views.count = CHASECAM_SETTINGS;
    ChaseCam_SetFixedOffsets(c, &kRearOffset, &kRearLook);
    ChaseCam_SetHeightMargin(c, kDropValue);

    ConfigNode* cfg = vehicleName != nullptr ? Config_Load(vehicleName) : nullptr;
    if (cfg == nullptr) return;
    Config_SetSection(cfg, "VhRaycastVehicle");
    Config_SetSubSection(cfg, "Camera");
    int32_t flag = 0;
    if (Config_GetBool(cfg, "DisableRearCam", &flag)) p->disableRearCam = flag;
    char key[32];
    // One buffer serves every key, so a returned name lasts only until the next call:
    // Key("Offset", 1) gives "Offset1" and must be used before another key is built.
    auto Key = [&key](const char* base, int32_t m) -> const char* {
        std::snprintf(key, sizeof key, "%s%d", base, static_cast<int>(m));
        return key;
    };
    for (int32_t m = 0; m < CHASECAM_SETTINGS; ++m) {
        float v[3];
        float f = 0.0f;
        int32_t i = 0;
        if (Config_GetVector3(cfg, Key("Offset", m), v)) {
            const GrV3d o = Vector(v);
            ChaseCam_SetPositionOffset(c, m, &o);
        }
        if (Config_GetVector3(cfg, Key("InterestOffset", m), v)) {
            const GrV3d o = Vector(v);
            ChaseCam_SetLookOffset(c, m, &o);
        }
        if (Config_GetFloat(cfg, Key("LinearSpeed", m), &f)) ChaseCam_SetFollowRate(c, m, f);
        if (m == 0 && Config_GetFloat(cfg, Key("DropValue", m), &f)) ChaseCam_SetHeightMargin(c, f);
        // The setter takes all three flags at once, so the third is passed back as it stands while
        // the first two take the key's value.
        if (Config_GetBool(cfg, Key("DoPick", m), &i)) ChaseCam_SetFlags(c, m, i, i, c->settings[m].thirdFlag);
        if (Config_GetFloat(cfg, Key("TiltAmount", m), &f)) ChaseCam_SetLookRate(c, m, f);
        if (Config_GetFloat(cfg, Key("ShakeAmount", m), &f)) ChaseCam_SetShake(c, m, f);
        if (Config_GetBool(cfg, Key("Use", m), &i)) p->views.views[m][0] = i;
        // Read after the plain offset so that it wins, but the setter ignores it unless exactly
        // two local players play.
        if (Config_GetVector3(cfg, Key("2PlayerOffset", m), v)) {
            const GrV3d o = Vector(v);
            ChaseCam_SetTwoPlayerOffset(c, m, &o);
        }
        // The setter writes the switch and the lag limit together; this key changes only the limit
        // and the next only the switch, so each passes the other's current value.
        if (Config_GetFloat(cfg, Key("Radius", m), &f)) ChaseCam_SetFollowOffset(c, m, c->settings[m].followOffset, f);
        if (m == 0 && Config_GetBool(cfg, "Simple", &i)) ChaseCam_SetFollowOffset(c, 0, i, c->settings[0].lagLimit);
    }
    float rear[3], rearLook[3], fixed[3];
    const bool hasRear = Config_GetVector3(cfg, "OffsetRear", rear) != 0;
    const bool hasRearLook = Config_GetVector3(cfg, "InterestOffsetRear", rearLook) != 0;
    // A missing key keeps the offset already in the camera, so a file may give only one of the
    // two.
    const GrV3d r = hasRear ? Vector(rear) : c->fixedPosition, rl = hasRearLook ? Vector(rearLook) : c->fixedLook;
    ChaseCam_SetFixedOffsets(c, &r, &rl);
    if (Config_GetVector3(cfg, "FixedOffset", fixed)) p->fixedOffset = Vector(fixed);
    // Has to come after the other camera keys, because it moves the configuration on to the "Cam0"
    // style subsections.
    Player_LoadTrackCameras(c, cfg);
    Config_Close(cfg);
}

// Two local players share a screen of half height: the cameras sit wider
// and higher, and (each view being half as tall, with the narrower field of
// view of two players) they tilt down until the kart stands in the lower
// half of the view instead of below its edge. The offset goes through its
// setter, so that the distance the camera keeps grows with it.
void AdjustForTwoPlayers(ChaseCam* c, float fov)
{
    // The view window's half-height is half the tangent of the field of
    // view (Camera_UpdateProjection).
    const float halfAngle = std::atan(0.5f * std::tan(fov));
    // For the two-player field of view of 0.6 the half-angle is atan(0.5 * tan 0.6), about 0.33.
    // The default chase offset (0, 4.5, -8) becomes (0, 9, -8), and its distance limit rises from
    // about 10.1 to 13.2.
    for (int32_t m = 0; m < CHASECAM_SETTINGS; ++m) {
        ChaseCamSetting& s = c->settings[m];
        GrV3d o = s.positionOffset;
        o.x *= 0.7f;
        o.y *= 2.0f;
        ChaseCam_SetPositionOffset(c, m, &o);
        s.lookOffset.x *= 0.7f;
        // A share of 0.5 puts the kart's middle halfway between the view's centre and its lower
        // edge. It needs the offset already doubled in height; for the default chase view the look
        // height falls from 4 to about 0.77.
        s.lookOffset.y = ChaseCam_LookHeightToSee(&o, &s.lookOffset, kKartMiddle, halfAngle, 0.5f);
    }
}

void CreateCamera(Player* p, const char* vehicleName)
{
    // A frame of its own under the kart's, so the camera follows the kart's world placement
    // through it.
    p->cameraTarget = Frame_Create(p->kart->frame);
    p->camera = ChaseCam_Create(p->cameraTarget);
    // The player stays in the race without a view: later code tests the camera for null, and the
    // viewport count is not raised.
    if (p->camera == nullptr) return;
    p->weather = Weather_Load(ChaseCam_GetFrame(p->camera));
    ReadCameraKeys(p, vehicleName);
    // After the configuration, because it scales whatever offsets are then in force; run earlier,
    // its result would be overwritten by the vehicle's keys.
    if (Game_GetLocalPlayerCount() == 2) AdjustForTwoPlayers(p->camera, BaseFov());
    p->cameraMode = 1;
    p->one = 1.0f;
    ++g_list->viewportCount;
}

// A person's head-up display pages: the "Player" list's entry for the
// current game mode. Slot + 1, or 0 when the list names no page for it.
int32_t LoadHudPages(Player* p)
{
    const char* mode = GameMode_GetName(GameMode_GetCurrent());
    if (mode == nullptr) return 0;
    const int32_t slot = Hud_LoadPages(kHudPages, reinterpret_cast<uintptr_t>(p), "Player", mode);
    const ViInterface* pages = Hud_GetPages(slot);
    if (pages == nullptr) return 0;
    // Pages without a start page cannot be shown, so the slot is given back at once.
    if (pages->startPage == nullptr) {
        Hud_FreePages(slot);
        return 0;
    }
    // Stored one higher so that 0, the value of a cleared record, means no pages; users subtract 1
    // again.
    return slot + 1;
}

int32_t SlotFromFlags(int32_t flags)
{
    // The lowest slot bit wins, and a player without one gets slot 0, so the slot alone does not
    // tell a person from a computer driver.
    for (int32_t slot = 0; slot < 4; ++slot)
        if (flags & (PlayerFlag_Slot0 << slot)) return slot;
    return 0;
}

// Run both at creation and at each reset, so a restarted race begins with the same counters, with
// the meter at the game's time target.
void ClearCounters(Player* p)
{
    p->previousMission = p->mission = 0;
    p->money = p->bonus = p->spareFloat = p->boostTimer = p->boostMeter = p->boostLevel = p->boostFraction = 0.0f;
    p->flagWord = 0;
    p->taxiTime = p->elapsed = 0.0f;
    p->meter = FrontEnd_GetTimeGameTarget();
}

// Steps 2-4 of the reset: new sub-cameras for the players with a chase
// camera and none yet, cell by cell.
void LayOutViewports(PlayerRenderCallback callback, uintptr_t data)
{
    const int32_t v = g_list->viewportCount;
    const float far = Player_GetViewportFarClip(Race_GetFarClip(), v, Race_HasViewportFarClip());
    const float near = Race_GetNearClip();
    g_list->farClip = far;
    // Cells are counted over the players that have a camera, not over list places: with a computer
    // driver between two people, the people still get cells 0 and 1.
    int32_t cell = 0;
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        if (p->camera == nullptr) continue;
        // A sub-camera from an earlier reset keeps its place and its near plane and takes only the
        // new far plane. Its cell is still counted so that later players do not land on it.
        if (p->subCamera != nullptr) {
            Camera_SetClipPlanes(p->subCamera, p->subCamera->nearClip, far);
            ++cell;
            continue;
        }
        Player_GetViewportCell(v, cell++, p->viewport);
        // Pixels of a 640 by 480 screen: the lower of two views starts at 0.5 * 480 = 240.
        p->left = static_cast<int32_t>(p->viewport[0] * 640.0f);
        p->top = static_cast<int32_t>(p->viewport[1] * 480.0f);
        p->subCamera = Camera_CreateSubRel(p->viewport[0], p->viewport[1], p->viewport[2], p->viewport[3], near, far);
        p->fov = BaseFov();
        // The rest needs a sub-camera; a player left without one is passed over when the viewports
        // are drawn.
        if (p->subCamera == nullptr) continue;
        Camera_SetFov(p->subCamera, p->fov);
        Camera_SetClipPlanes(p->subCamera, near, far);
        Camera_SetPreRenderCallback(p->subCamera, callback, data);
        // The viewport copies of the one-player passes: reflection image and
        // bloom source at full size, the bloom blur at a quarter. A copy that
        // cannot be made stays null and its pass is skipped.
        if (Engine_TestRenderFlags(1) && p->displayFlags != 0) {
            static constexpr int32_t kLevels[3] = {0, 0, 3};
            for (int32_t c = 0; c < 3; ++c)
                if (p->copies[c] == nullptr) p->copies[c] = Sprite_CreateFromCamera(p->subCamera->camera, kLevels[c]);
        }
    }
}

// A frame of the kart's chassis: its model's environment maps show the
// reflection image.
void SetReflectionMap(Frame* frame, void* data)
{
    Mesh_SetEnvMapRaster(Frame_GetObject(frame), static_cast<const Player*>(data)->copies[0]);
}

// The reflection pass of a one-player view (display flag 2, with its
// copy): the object world seen upward and back from just above the kart, in
// a wide mirrored view, captured into the reflection image, which the
// chassis's environment maps then show; the camera's clip planes and aspect
// and the flags of the kart and its wheels are put back.
void RenderReflection(Player* p)
{
    // Needs the kart and camera already placed for this frame, since it reads both. The view frame
    // is made on first use and kept until the player is destroyed.
    SubCamera* sub = p->subCamera;
    if (!(p->displayFlags & PlayerDisplay_Reflection) || p->copies[0] == nullptr || sub == nullptr) return;
    if (p->reflectionView == nullptr) p->reflectionView = Frame_Create(p->kart->frame);
    if (p->reflectionView == nullptr) return;
    GrV3d position, kartAt, kartUp, cameraAt, cameraUp;
    Frame_GetWorldPosition(p->kart->frame, &position);
    Frame_GetWorldAxes(p->kart->frame, &kartAt, &kartUp);
    Frame_GetWorldAxes(ChaseCam_GetFrame(p->camera), &cameraAt, &cameraUp);
    position.y += 0.3f;
    Frame_SetWorldPosition(p->reflectionView, &position);
    GrV3d forward;
    // A negative factor leans away from the camera's direction: 1.25 times the kart's up less 0.25
    // times the camera's forward. Up (0, 1, 0) and forward (0, 0, 1) give (0, 1.25, -0.25).
    Maths_Vec3Lerp(&forward, &kartUp, &cameraAt, -0.25f);
    GrV3d up{cameraAt.x, 0.0f, cameraAt.z};
    // A camera looking straight up or down has no heading left once its y is dropped, so world
    // forward is used.
    if (up.x == 0.0f && up.z == 0.0f) up = GrV3d{0.0f, 0.0f, 1.0f};
    Frame_SetWorldOrientation(p->reflectionView, &forward, &up);

    // Not put back here: UpdateViewportFov runs straight after this pass and sets the angle again.
    Camera_SetFov(sub, 1.4f);
    const TruckRecord* truck = Truck_Get(p->kart);
    VhRaycastVehicle* vehicle = truck != nullptr ? truck->vehicle : nullptr;
    // The kart's body and four wheels would fill a view taken from just above the kart.
    Frame* hidden[5] = {p->kart->frame};
    for (uint32_t w = 0; w < 4; ++w) hidden[w + 1] = VhRaycastVehicle_GetWheelFrame(vehicle, w);
    int32_t wasHidden[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        if (hidden[i] == nullptr) continue;
        // The earlier state is kept rather than assumed, because the in-car view may already have
        // hidden the body.
        wasHidden[i] = (hidden[i]->flags & kFrameFlagObjectHidden) != 0;
        Frame_SetFlags(hidden[i], kFrameFlagObjectHidden, 1);
    }
    const float nearClip = sub->nearClip, farClip = sub->farClip;
    Camera_SetClipPlanes(sub, 0.1f, 100.0f);
    // The negative width mirrors the picture; the call after the render puts the ordinary 4 to 3
    // shape back.
    Camera_SetAspectRatio(sub, -4.0f, 3.0f);
    Camera_Clear(sub, 0, 1);
    Camera_RenderScene(sub, g_list->root, p->reflectionView, 0);
    Camera_SetAspectRatio(sub, 4.0f, 3.0f);
    Camera_SetClipPlanes(sub, nearClip, farClip);
    for (int32_t i = 0; i < 5; ++i)
        if (hidden[i] != nullptr) Frame_SetFlags(hidden[i], kFrameFlagObjectHidden, wasHidden[i]);
    // Captured while the reflection is still what the camera drew; the sky pass that follows
    // clears and draws over it.
    Sprite_CaptureCamera(p->copies[0]);
    if (const AnimController* chassis = vehicle != nullptr ? VhRaycastVehicle_GetChassisAnim(vehicle) : nullptr)
        if (chassis->root != nullptr) Frame_ForAll(chassis->root, SetReflectionMap, p);
}

// The bloom pass of a one-player view (display flag 8, both bloom copies):
// the view multiplied by itself four times, the blurred copy taken, the view
// put back and the blur added over it, widened by 15 and 5.
void RenderBloom(Player* p)
{
    Sprite* source = p->copies[1];
    Sprite* blur = p->copies[2];
    if (!(p->displayFlags & PlayerDisplay_Bloom) || source == nullptr || blur == nullptr) return;
    // The rectangle follows the split: halved in height from two views, in width from three. With
    // one view it is the whole screen.
    SpriteRect r{0.0f, 0.0f, 640.0f, 480.0f};
    if (g_list->viewportCount > 1) r.h *= 0.5f;
    if (g_list->viewportCount > 2) r.w *= 0.5f;
    if (p->viewportSlot > 0) r.y += r.h;
    // Captures are taken with the main camera's scene closed and sprites drawn with it open, hence
    // the repeated begin and end calls.
    Sprite_CaptureCamera(source);
    Camera_MainBeginEnd(1);
    Sprite_SetColour(source, 255.0f, 255.0f, 255.0f, 255.0f);
    Sprite_SetMode(source, kSpriteModeMultiply);
    // The screen value v is multiplied by the captured v four times and ends as v to the fifth
    // power: 0.9 falls to about 0.59 and 0.5 to about 0.03, so only bright parts remain for the
    // blur.
    for (int32_t i = 0; i < 4; ++i) DrawLog_Sprite(source, &r);
    Camera_MainBeginEnd(0);
    Sprite_CaptureCamera(blur);
    Camera_MainBeginEnd(1);
    // The untouched capture covers the darkened screen again before the glow is added.
    Sprite_SetMode(source, kSpriteModeAlpha);
    DrawLog_Sprite(source, &r);
    Sprite_SetColour(blur, 192.0f, 192.0f, 192.0f, 192.0f);
    Sprite_SetMode(blur, kSpriteModeAdd);
    // For a full screen this is (-15, -5, 670, 490), so the glow spreads a little past the shapes
    // it comes from.
    const SpriteRect wide{r.x - 15.0f, r.y - 5.0f, r.w + 30.0f, r.h + 10.0f};
    DrawLog_Sprite(blur, &wide);
    Camera_MainBeginEnd(0);
}

float KartDistanceToNode(const TruckRecord* k)
{
    GrV3d pos;
    Frame_GetWorldPosition(k->frame, &pos);
    return Maths_Vec3Distance(&pos, &k->routeNode);
}

// True when a comes before b in the race order.
bool Ahead(const PlayerPosition& a, const PlayerPosition& b, bool battle)
{
    // Each player in the list needs a kart record, because both are read without a test. Equal
    // players give false both ways, which std::sort requires.
    const TruckRecord* ka = Truck_Get(a.player->kart);
    const TruckRecord* kb = Truck_Get(b.player->kart);
    if (battle) {
        if (a.player->lives != b.player->lives) return a.player->lives > b.player->lives;
        if (ka->score != kb->score) return ka->score > kb->score;
        // Compared in whole units, so healths of 80.2 and 80.9 count as equal and the next value
        // decides.
        const auto ha = static_cast<int32_t>(ka->health), hb = static_cast<int32_t>(kb->health);
        if (ha != hb) return ha > hb;
        const auto sa = static_cast<int32_t>(ka->secondValue), sb = static_cast<int32_t>(kb->secondValue);
        if (sa != sb) return sa > sb;
        return ka->itemCounters[1] > kb->itemCounters[1];
    }
    // Laps come first, then route progress, then the smaller whole distance to the route node;
    // distances of 10.2 and 10.9 tie.
    if (ka->lapsDone != kb->lapsDone) return ka->lapsDone > kb->lapsDone;
    if (a.progress != b.progress) return a.progress > b.progress;
    return static_cast<int32_t>(a.distance) < static_cast<int32_t>(b.distance);
}

void HideOtherKarts(const Player* viewer, const GrV3d& cameraPos, const GrV3d& forward)
{
    const float farSq = g_list->farClip * g_list->farClip;
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        if (p->kart == nullptr) continue;
        if (p == viewer) {
            // Another viewport may have hidden this kart while it was drawn, so the viewer's own
            // is shown again each time.
            Frame_SetFlags(p->kart->frame, kFrameFlagSubtreeHidden, 0);
            continue;
        }
        GrV3d pos, d;
        Frame_GetWorldPosition(p->kart->frame, &pos);
        Maths_Vec3Sub(&d, &pos, &cameraPos);
        // Hidden when the kart's origin is beyond the far clip or behind the camera's plane.
        // Squared lengths spare the root: a far clip of 525 is compared as 275625.
        const bool hidden = Maths_Vec3LengthSquared(&d) > farSq || Maths_Vec3Dot(&forward, &d) < 0.0f;
        Frame_SetFlags(p->kart->frame, kFrameFlagSubtreeHidden, hidden ? 1 : 0);
    }
}

void UpdateViewportFov(Player* p)
{
    const TruckRecord* k = Truck_Get(p->kart);
    const ChaseCam* c = p->camera;
    // Only the trackside zoom uses the distance, so it stays 0 for the other types.
    float distance = 0.0f;
    if (c->type == ChaseCamType_Trackside) {
        GrV3d a, b;
        Frame_GetWorldPosition(c->target, &a);
        Frame_GetWorldPosition(c->frame, &b);
        distance = Maths_Vec3Distance(&a, &b);
    }
    int32_t snap = 0;
    p->fov = Player_StepViewportFov(p->fov, Game_GetFrameTime(), c->type, c->tracksidePoint, distance, k->viewIndex,
                                    k->boostLength > 0.0f, Game_GetLocalPlayerCount(), &snap);
    // Each fourth point starting at index 2 (2, 6, 10) is an on-board view. This has to run after
    // the camera's update, whose trackside placement it replaces.
    if (c->type == ChaseCamType_Trackside && c->tracksidePoint % 4 == 2) {
        // On board: the camera frame at the player's fixed offset on the kart.
        GrV3d pos, at, up;
        Frame_TransformPointToWorld(c->target, &pos, &p->fixedOffset);
        Frame_GetWorldAxes(c->target, &at, &up);
        Frame_SetWorldPosition(c->frame, &pos);
        Frame_SetWorldOrientation(c->frame, &at, &up);
    }
    Camera_SetFov(p->subCamera, p->fov);
}

// The viewport's weather is drawn after the object world, inside the
// sub-camera's update, behind the post-render callback it had.
struct WeatherChain {
    CameraRenderCallback post;
    uintptr_t data;
    Player* player;
} g_weatherChain{};

void WeatherPostRender(SubCamera* sub, Frame* cameraFrame, uintptr_t)
{
    // The callback that was installed before runs first, then weather, the line buffer and the
    // damage flash, so the flash covers all of them.
    if (g_weatherChain.post != nullptr) g_weatherChain.post(sub, cameraFrame, g_weatherChain.data);
    Player* p = g_weatherChain.player;
    if (p == nullptr) return;
    Weather_Render(p->weather, sub);
    Effects_RenderLineBuffer();
    if (Game_GetDamageFlash() && p->damageFlash != nullptr) {
        HudKart k;
        Hud_ReadKart(p, &k);
        Player_DrawDamageFlash(p->damageFlash, k.damageFlash);
    }
}

void RenderViewport(Player* p, Frame* levelFrame)
{
    // Draws one view in a fixed order: reflection, sky, object world, front layer, bloom.
    // Visibility, level of detail and start animation are settled for this camera first, as the
    // same objects are shared by all the views.
    SubCamera* sub = p->subCamera;
    TruckRecord* k = Truck_Get(p->kart);
    Frame* viewFrame = ChaseCam_GetFrame(p->camera);
    // Saved so that the weather's hook can be put in for the world render alone and taken out
    // again.
    const CameraRenderCallback savedPost = sub->postRender;
    const uintptr_t savedData = sub->postRenderData;

    GrV3d cameraPos, forward, up;
    Frame_GetWorldPosition(viewFrame, &cameraPos);
    Frame_GetWorldAxes(viewFrame, &forward, &up);
    // The level frame moves with the camera on the ground plane, so the sky drawn from it gets no
    // nearer as the kart drives.
    if (levelFrame != nullptr) {
        const GrV3d ground{cameraPos.x, 0.0f, cameraPos.z};
        Frame_SetPosition(levelFrame, &ground);
    }
    // The level's objects and the second pool in the detail this camera
    // sees them at.
    Object_SelectLodAll(Race_GetLevelObjects(), viewFrame);
    Object_SelectLodAll(Race_GetSecondObjects(), viewFrame);
    HideOtherKarts(p, cameraPos, forward);
    // While the race starts, this view's start animation hangs under its
    // camera (drawn with the front layer) and the other three are taken off.
    if (Race_IsStarting() || Race_GetState() == RaceState_Start)
        Effects_ShowStartAnim(p->viewportSlot, ChaseCam_GetFrame(p->camera));
    // A finished kart is shown even when its driver used the in-car view, because the finish is
    // watched from outside.
    const bool inCar = k->inCarView && k->kind != TruckKind_Finished;
    Frame_SetFlags(k->frame, kFrameFlagObjectHidden, inCar ? 1 : 0);
    RenderReflection(p);
    UpdateViewportFov(p);
    // A scene camera replaces the view frame and the angle for the sky and the world. It comes
    // after UpdateViewportFov so that its angle is the one that counts.
    if (p->cameraMode == 1 && p->cameraSceneFrame != nullptr) {
        viewFrame = p->cameraSceneFrame;
        Camera_SetFov(sub, p->cameraSceneFov);
    }

    // The effects queued for the frame (particles, shadows, 3D sprites)
    // are drawn by the world's render alone: drawn after the sky as well,
    // they were drawn twice where the world left the sky showing, and
    // after the front layer's depth clear they showed through walls.
    PrimBatch_SetEnabled(0);
    // Sky: the level root scaled out to twice the far clip.
    Camera_Clear(sub, 0, 1);
    if (levelFrame != nullptr) {
        // With a far clip of 700 the level is drawn 1400 times larger and then scaled by 1/1400,
        // which undoes it because the scaling multiplies into the frame.
        const float s = 2.0f * sub->farClip;
        Frame_Scale(levelFrame, s, s, s, 1);
        Camera_RenderScene(sub, levelFrame, viewFrame, 0);
        Frame_Scale(levelFrame, 1.0f / s, 1.0f / s, 1.0f / s, 1);
    }
    // The object world, then the front layer under the camera frame.
    Camera_Clear(sub, 0, 1);
    // The in-car setting hides the driver's own body for the world render, but not when looking
    // back or through an attached camera, which see the kart from elsewhere.
    const bool hideOwn =
        k->viewIndex == 1 && p->camera->type != ChaseCamType_FixedOffset && p->camera->type != ChaseCamType_Attached;
    Frame_SetFlags(k->frame, kFrameFlagObjectHidden, (inCar || hideOwn) ? 1 : 0);
    Frame* world = Object_GetRootFrame();
    // Has to be filled before the render that fires the callback; the callback's own data word is
    // not used.
    g_weatherChain = {savedPost, savedData, p};
    Camera_SetPostRenderCallback(sub, WeatherPostRender, 0);
    PrimBatch_SetEnabled(1);
    Camera_RenderScene(sub, world != nullptr ? world : g_list->root, viewFrame, 0);
    PrimBatch_SetEnabled(0);
    Camera_SetPostRenderCallback(sub, savedPost, savedData);
    // Clearing once more keeps the world already drawn from covering the layer in front of the
    // camera.
    Camera_Clear(sub, 0, 1);
    Camera_RenderScene(sub, ChaseCam_GetFrame(p->camera), viewFrame, 0);

    Camera_SetFov(sub, BaseFov());
    // The kart is shared with the other views, so hiding it must not outlast this one.
    Frame_SetFlags(k->frame, kFrameFlagObjectHidden, 0);
    RenderBloom(p);
    PrimBatch_SetEnabled(1);
}

} // namespace

void Player_CreateList()
{
    // A list left from an earlier race is taken down first, so calling this twice does not leave
    // the old one behind.
    Player_DestroyList();
    g_list = static_cast<PlayerList*>(Mem_CallocAligned(sizeof(PlayerList), 16));
    if (g_list == nullptr) return;
    // The karts hang in the object world, which the viewports draw.
    g_list->root = Frame_Create(Object_GetRootFrame());
    // Asked before the world slot is created, so it records whether an object manager was already
    // there. Only an owned manager is shut down with the list.
    g_list->ownsObjects = Object_GetManager() == nullptr;
    g_list->pool = Object_CreateWorldSlot();
    // The karts' contacts reach Truck_Collide through the object library's
    // collision events.
    if (g_list->ownsObjects) Object_SetPhysicsWorld(World());
    ObjectCollision_RegisterListeners();
    // -1 marks a finish slot as empty, since 0 is a valid index.
    for (int32_t& slot : g_list->finishSlots) slot = -1;
    g_list->black = Sprite_Create();
    if (g_list->black != nullptr) Sprite_SetColour(g_list->black, 0.0f, 0.0f, 0.0f, 255.0f);
}

void Player_DestroyList()
{
    if (g_list == nullptr) return;
    // Counted down because Player_Destroy takes the entry out of the array; going upward would
    // skip every second player.
    for (int32_t i = g_list->count; i-- > 0;) Player_Destroy(g_list->players[i]);
    g_lights = LightTextures{};
    Sprite_Destroy(&g_list->black);
    // After the players, because their karts were created in this pool.
    Object_DestroyWorldSlot(g_list->pool);
    if (g_list->ownsObjects) Object_ShutdownManager();
    Frame_Destroy(&g_list->root);
    Mem_Free(g_list);
    g_list = nullptr;
}

// Frees the records alone, without destroying frames, sprites, sub-cameras or karts. It suits the
// case where those are already gone; called while they live, it would leave them without an owner.
void Player_ForgetStaleList()
{
    if (g_list == nullptr) return;
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        Weather_ForgetStale(p->weather);
        Mem_Free(p->camera);
        Mem_Free(p);
    }
    Truck_ForgetAll();
    g_lights = LightTextures{};
    if (g_list->ownsObjects) Object_ForgetManager();
    Mem_Free(g_list);
    g_list = nullptr;
}

PlayerList* Player_GetList() { return g_list; }
ObjectList* Player_GetObjectPool() { return g_list != nullptr ? g_list->pool : nullptr; }

// Only the pointers are kept: destroying the list forgets them and does not free the sprites.
void Player_SetLightTextures(Sprite3d* head, Sprite3d* tail) { g_lights = LightTextures{head, tail}; }

void Player_QueueKartLights(Frame* kartFrame, const PlayerKartLights* lights, int32_t headLights, int32_t braking,
                            int32_t reversing)
{
    if (kartFrame == nullptr || lights == nullptr) return;
    Frame* world = Object_GetRootFrame();
    if (headLights) QueueLights(kartFrame, world, lights->head, lights->headCount, g_lights.head, kHeadLight);
    // Tail lights are queued once: reversing decides the colour even when the brakes are on too.
    if (braking || reversing)
        QueueLights(kartFrame, world, lights->tail, lights->tailCount, g_lights.tail,
                    reversing ? kReverseLight : kBrakeLight);
}

void Player_DrawKartEffects(Object* kart)
{
    const TruckRecord* k = Truck_Get(kart);
    if (k == nullptr || k->vehicle == nullptr) return;
    const VhRaycastVehicle* v = k->vehicle;
    PlayerKartLights lights{VhRaycastVehicle_GetHeadLightPoint(v, 0), VhRaycastVehicle_GetHeadLightCount(v),
                            VhRaycastVehicle_GetTailLightPoint(v, 0), VhRaycastVehicle_GetTailLightCount(v)};
    const Player* p = k->player;
    // True for a person's second and third views, but not when looking back; the kart's head
    // lights are then left out and its tail lights still drawn.
    const bool ownView =
        p != nullptr && p->camera != nullptr && k->viewIndex != 0 && p->camera->type != ChaseCamType_FixedOffset;
    Player_QueueKartLights(kart->frame, &lights, ownView ? 0 : 1, k->braking, k->reverseEngaged);
}

Player* Player_Create(const char* vehicleName, int32_t startValue, int32_t index, int32_t flags)
{
    (void)startValue;
    // The list must exist, as the kart needs its pool and root; beyond PLAYER_MAX nothing is made.
    if (g_list == nullptr || g_list->count >= PLAYER_MAX) return nullptr;
    auto* p = static_cast<Player*>(Mem_CallocAligned(sizeof(Player), 16));
    if (p == nullptr) return nullptr;
    p->index = index;
    p->gridPlace = index;
    p->viewportSlot = SlotFromFlags(flags);
    p->kart = Truck_CreateType(p, vehicleName, nullptr, g_list->pool, World(), g_list->root,
                               (flags & PlayerFlag_Computer) ? TruckFlag_Computer : 0u, p->viewportSlot);
    // Nothing but the record exists at this point, so freeing it undoes the whole creation.
    if (p->kart == nullptr) {
        Mem_Free(p);
        return nullptr;
    }
    Truck_ReadSounds(p->kart, vehicleName);
    // Entered before the camera and pages are made; if one of those fails, the player still races
    // and is cleaned up with the list.
    g_list->players[g_list->count++] = p;
    p->lives = Game_GetMaxPlayerLives();
    p->fov = BaseFov();
    p->flags = flags;
    // Holds the flag's bit, not 0 or 1, so test it against zero.
    p->computer = flags & PlayerFlag_Computer;
    // Bloom and reflection need render flag 1 and exactly one local player. LayOutViewports makes
    // their image copies only when one of these display flags is set.
    if (Engine_TestRenderFlags(1) && Game_GetLocalPlayerCount() == 1) {
        if (Engine_TestRenderFlags(16)) p->displayFlags |= PlayerDisplay_Bloom;
        if (Engine_TestRenderFlags(32)) p->displayFlags |= PlayerDisplay_Reflection;
    }
    if (flags & PlayerFlag_Human) {
        CreateCamera(p, vehicleName);
        p->hudPages = LoadHudPages(p);
    }
    if (Game_GetDamageFlash() && (p->damageFlash = Sprite_Create()) != nullptr) {
        Sprite_SetColour(p->damageFlash, 0.0f, 255.0f, 255.0f, 255.0f);
        Sprite_SetMode(p->damageFlash, kSpriteModeDarken);
    }
    ClearCounters(p);
    return p;
}

void Player_LoadTrackCameras(ChaseCam* camera, ConfigNode* config)
{
    if (camera == nullptr || config == nullptr) return;
    // Set to zero first, so loading a second configuration replaces the cameras and does not add
    // to them.
    camera->trackCameraCount = 0;
    Config_SetSection(config, "VhRaycastVehicle");
    Config_SetSubSection(config, "Camera");
    int32_t wanted = 0;
    Config_GetInt(config, "NumCameras", &wanted);
    wanted = std::clamp(wanted, 0, CHASECAM_TRACK_CAMERAS);
    // Read before the loop, which leaves the "Camera" subsection for the numbered ones.
    Config_GetInt(config, "TrackCamOveride", &camera->trackCameraOverride);
    for (int32_t i = 0; i < wanted; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Cam%d", static_cast<int>(i));
        Config_SetSubSection(config, name);
        ChaseCamTrackCamera t{};
        // A camera without this key is dropped and the rest close up: with Cam0 and Cam2 valid
        // they fill entries 0 and 1. Other missing keys leave zeros.
        if (!Config_GetFloat(config, "InnerCircle", &t.innerCircle)) continue;
        Config_GetFloat(config, "InnerCircleDamping", &t.innerCircleDamping);
        Config_GetFloat(config, "OuterCircle", &t.outerCircle);
        Config_GetFloat(config, "OuterCircleDamping", &t.outerCircleDamping);
        Config_GetFloat(config, "TrackHeight", &t.trackHeight);
        Config_GetFloat(config, "TrackHeightDamping", &t.trackHeightDamping);
        float v[3];
        if (Config_GetVector3(config, "TrackCamInterestOffset_Single", v)) t.interestOffsetSingle = Vector(v);
        if (Config_GetVector3(config, "TrackCamInterestOffset_Multi", v)) t.interestOffsetMulti = Vector(v);
        camera->trackCameras[camera->trackCameraCount++] = t;
    }
}

void Player_Destroy(Player* p)
{
    if (p == nullptr) return;
    if (g_list != nullptr) {
        for (int32_t i = 0; i < g_list->count; ++i) {
            if (g_list->players[i] != p) continue;
            // Moving the tail down keeps the order of the others, and list indices above the
            // removed player drop by one.
            std::memmove(&g_list->players[i], &g_list->players[i + 1],
                         sizeof(Player*) * static_cast<size_t>(g_list->count - i - 1));
            g_list->players[--g_list->count] = nullptr;
            // Mirrors the count raised in CreateCamera, with the camera as the sign that it was
            // raised.
            if (p->camera != nullptr) --g_list->viewportCount;
            break;
        }
    }
    // The weather was loaded onto the camera's frame, so it goes before the camera.
    Weather_Free(p->weather);
    p->weather = nullptr;
    if (p->hudPages > 0) Hud_FreePages(p->hudPages - 1);
    p->hudPages = 0;
    // The chassis's environment maps get their own pictures back before the
    // reflection image goes.
    Mesh_ReleaseEnvMapRaster(p->copies[0]);
    for (Sprite*& s : p->copies) Sprite_Destroy(&s);
    Sprite_Destroy(&p->damageFlash);
    Camera_DestroySub(&p->subCamera);
    ChaseCam_Destroy(&p->camera);
    // These two frames hang under the kart's frame and are destroyed before the kart is.
    Frame_Destroy(&p->reflectionView);
    Frame_Destroy(&p->cameraTarget);
    Object_Destroy(p->kart);
    p->kart = nullptr;
    Mem_Free(p);
}

int32_t Race_CreatePlayers()
{
    int32_t humans = 0;
    const int32_t count = std::min(Game_GetVehicleCount(), PLAYER_MAX);
    for (int32_t i = 0; i < count; ++i) {
        const bool human = !FrontEnd_IsPlayerAi(i);
        int32_t flags = human ? PlayerFlag_Human : PlayerFlag_Computer;
        // Slots follow the order of the people, not the grid: person, computer, person gives slots
        // 0 and 1.
        if (human && humans < 4) flags |= PlayerFlag_Slot0 << humans;
        Player* p = Player_Create(FrontEnd_GetPlayerVehicle(i), Game_GetPlayerStartValue(i), i, flags);
        if (p == nullptr && human) {
            // A person without a kart has no race to run: the race is left
            // before it starts (a computer driver's kart is left out alone).
            std::fprintf(stderr, "%s: person %d's kart %s cannot be raced; the race is not started\n", __func__,
                         static_cast<int>(humans + 1), FrontEnd_GetPlayerVehicle(i));
            // Only asks the race to leave; the players made so far stay in the list until it is
            // destroyed.
            if (RaceData* r = Race_GetData()) r->leave = 1;
            break;
        }
        if (p == nullptr) continue;
        // Path-animated objects near a person's kart keep moving.
        if (human) AnimPath_SetTarget(static_cast<uint32_t>(humans++), p->kart);
    }
    // People are counted only once their kart exists, so this number matches the animation targets
    // set above.
    if (RaceData* r = Race_GetData()) r->humanCount = humans;
    Game_SetHudPlayerCount(humans);
    return humans;
}

Player* Player_Get(int32_t i)
{
    if (g_list == nullptr || i < 0 || i >= g_list->count) return nullptr;
    return g_list->players[i];
}

int32_t Player_GetCount() { return g_list != nullptr ? g_list->count : 0; }

char* Player_GetKartLabel(const Object* kart, char* out, int32_t size)
{
    // The label goes by the list index, so a kart that belongs to no player gives "none".
    for (int32_t i = 0; kart != nullptr && i < Player_GetCount(); ++i)
        if (Player_Get(i)->kart == kart) return Game_GetKartLabel(i, out, size);
    if (out != nullptr && size > 0) std::snprintf(out, static_cast<size_t>(size), "none");
    return out;
}
int32_t Player_GetRacePosition(const Player* p) { return p != nullptr ? p->position : 0; }
int32_t Player_GetPreviousRacePosition(const Player* p) { return p != nullptr ? p->previousPosition : 0; }
int32_t Player_GetViewportCount() { return g_list != nullptr ? g_list->viewportCount : 0; }
int32_t Player_GetLives(const Player* p) { return p != nullptr ? p->lives : 0; }

WeatherState* Player_GetWeather(const Player* p) { return p != nullptr ? p->weather : nullptr; }
void Player_SetLives(Player* p, int32_t lives)
{
    if (p != nullptr) p->lives = lives;
}
float Player_GetMoney(const Player* p) { return p != nullptr ? p->money : 0.0f; }
void Player_SetMoney(Player* p, float money)
{
    // Only the lower bound is kept here; the cap of 9999 applies where a pickup adds money.
    if (p != nullptr) p->money = std::max(money, 0.0f);
}

void Player_SetStartTransform(int32_t i, const GrV3d* position, const GrV3d* axis1, const GrV3d* axis2)
{
    Player* p = Player_Get(i);
    if (p == nullptr || position == nullptr || axis1 == nullptr || axis2 == nullptr) return;
    // Only stored: the kart moves there at the next Player_Reset.
    p->startPosition = *position;
    p->startAxis1 = *axis1;
    p->startAxis2 = *axis2;
}

void Player_GetViewportCell(int32_t count, int32_t cell, float out[4])
{
    if (count <= 1) {
        out[0] = out[1] = 0.0f;
        out[2] = out[3] = 1.0f;
        return;
    }
    if (count == 2) {
        out[0] = 0.0f;
        // Two views are stacked at full width: cell 0 starts at the top, cell 1 and above at 0.5.
        out[1] = 0.5f * static_cast<float>(std::min(cell, 1));
        out[2] = 1.0f;
        out[3] = 0.5f;
        return;
    }
    // Rounds up to a square grid: three or four views give n = 2 and size 0.5, so cell 3 starts at
    // (0.5, 0.5) and with three views that cell stays empty.
    const int32_t n = (count + 1) / 2;
    const float size = 1.0f / static_cast<float>(n);
    out[0] = static_cast<float>(cell % n) * size;
    out[1] = static_cast<float>(cell / n) * size;
    out[2] = out[3] = size;
}

float Player_GetViewportFarClip(float far, int32_t count, int32_t levelGaveOne)
{
    if (far <= 0.0f) far = kDefaultFar;
    // More views draw less far unless the level set its own distance: 700 becomes 525 for two, 350
    // for three and 175 for four.
    if (!levelGaveOne && count > 1) far = far - static_cast<float>(count - 1) * 0.33333334f * (far * 0.75f);
    return far;
}

void Player_Reset(PlayerRenderCallback callback, uintptr_t data)
{
    if (g_list == nullptr) return;
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        p->lives = Game_GetMaxPlayerLives();
        // The running race orders them by the route; until then by where
        // they start.
        p->position = p->previousPosition = p->gridPlace;
        g_list->finishSlots[i] = -1;
        GrV3d forward = p->startAxis1, up = p->startAxis2;
        // A start that was never given has zero axes, which make no orientation, so the kart then
        // faces world forward and upright.
        if (Maths_Vec3LengthSquared(&forward) == 0.0f) forward = {0.0f, 0.0f, 1.0f};
        if (Maths_Vec3LengthSquared(&up) == 0.0f) up = {0.0f, 1.0f, 0.0f};
        Truck_PlaceAtStart(p->kart, &p->startPosition, &forward, &up);
        // After the kart is placed, because the camera reads the kart's world matrix. Players
        // without a camera pass null, which the call ignores.
        ChaseCam_Reset(p->camera);
        ClearCounters(p);
    }
    LayOutViewports(callback, data);
}

void Player_UpdatePositions()
{
    if (g_list == nullptr) return;
    const int32_t n = g_list->count;
    // Progress and distance are gathered once for the sort, so the comparison does not measure
    // them again for each pair.
    for (int32_t i = 0; i < n; ++i) {
        Player* p = g_list->players[i];
        const TruckRecord* k = Truck_Get(p->kart);
        g_list->positions[i] = PlayerPosition{p, k->routeProgress, KartDistanceToNode(k)};
    }
    const bool battle = GameMode_GetCurrent() == GameMode_BattleMode;
    std::sort(g_list->positions, g_list->positions + n,
              [battle](const PlayerPosition& a, const PlayerPosition& b) { return Ahead(a, b, battle); });
    for (int32_t place = 0; place < n; ++place) {
        Player* p = g_list->positions[place].player;
        // The old place is kept for one update so that a change can be seen; places count from 0
        // for the leader.
        p->previousPosition = p->position;
        p->position = place;
    }
}

void Player_SetRearView(Player* p, int32_t on)
{
    if (p == nullptr || p->camera == nullptr) return;
    ChaseCam* c = p->camera;
    // Only the chase cameras swap: a trackside or attached camera (a
    // finish, a cut scene) keeps its own view.
    if (c->type != ChaseCamType_Chase && c->type != ChaseCamType_FixedOffset) return;
    const int32_t type = on && !p->disableRearCam ? ChaseCamType_FixedOffset : ChaseCamType_Chase;
    // Called on each update, so it returns when nothing changed; otherwise the snap below would
    // switch off the camera's smoothing for good.
    if (c->type == type) return;
    ChaseCam_SetType(c, type);
    c->snap = 1; // the view turns at once, not swinging round the kart
}

void Player_SetFinishCamera(Player* p, int32_t finished)
{
    if (p == nullptr || p->camera == nullptr) return;
    ChaseCam* c = p->camera;
    // Without trackside points ChaseCam_SetType falls back to the chase type, so a finished kart
    // still has a working camera.
    if (finished)
        ChaseCam_SetType(c, ChaseCamType_Trackside);
    else if (p->cameraMode != 1 && c->type == ChaseCamType_Trackside)
        ChaseCam_SetType(c, ChaseCamType_Chase);
    c->snap = 1;
}

void Players_Update(float dt)
{
    if (g_list == nullptr) return;
    // With three or four views the karts take turns at the flag given to the ground step: with 6
    // vehicles each one has it every sixth update. With fewer views all have it each time.
    const bool roundRobin = g_list->viewportCount > 2;
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        Truck_StepGround(p->kart, !roundRobin || p->index == g_list->roundRobin, dt);
    }
    // At least 1, so that the remainder below never divides by zero.
    const int32_t vehicles = std::max(Game_GetVehicleCount(), 1);
    g_list->roundRobin = (g_list->roundRobin + 1) % vehicles;
    // The karts' object update (their driving step).
    Object_UpdateAll(g_list->pool, dt);
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        // Camera mode 1 lasts only while a person's kart has a camera scene; without one it ends
        // on the first update.
        if (Truck_IsComputer(p->kart)) p->cameraMode = 0;
        if (p->cameraMode == 1 && p->cameraScene == nullptr) p->cameraMode = 0;
        if (p->camera == nullptr) continue;
        const TruckRecord* k = Truck_Get(p->kart);
        // View and rear look are applied before the camera's step, which itself comes after the
        // karts have moved, so the view follows this update's position.
        ChaseCam_SetSetting(p->camera, static_cast<int32_t>(k->viewIndex));
        Player_SetRearView(p, k->rearView != 0);
        ChaseCam_Update(p->camera, dt);
        // The weather falls around the camera and lands at the kart.
        GrV3d kart;
        Frame_GetWorldPosition(p->kart->frame, &kart);
        const float ground[3] = {kart.x, kart.y, kart.z};
        Weather_Update(p->weather, ground, dt);
        if (p->hudPages > 0) Hud_UpdatePages(p->hudPages - 1, dt);
    }
}

void Player_UpdateRunning(float dt, int32_t positions)
{
    if (g_list == nullptr) return;
    if (positions) Player_UpdatePositions();
    // The race runs this only while the level's mission menu is closed.
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        p->elapsed += dt;
        // Elapsed time still runs for these two mission values; the taxi, bonus and boost timers
        // stand still.
        if (p->mission == 3 || p->mission == 5) continue;
        Taxi_UpdateTimers(p, dt);
        if (p->mission == 1) {
            // The bonus runs down to 0 and stays. The boost bit is cleared once its timer runs
            // out, and the timer is held at 0 too.
            p->bonus = std::max(p->bonus - dt, 0.0f);
            p->boostTimer -= dt;
            if (p->boostTimer <= 0.0f) {
                p->boostTimer = 0.0f;
                p->flagWord &= ~PlayerBit_Boost;
            }
        }
    }
}

float Player_StepViewportFov(float fov, float dt, int32_t type, int32_t point, float distance, int32_t view,
                             int32_t boosting, int32_t localPlayers, int32_t* snap)
{
    if (snap != nullptr) *snap = 0;
    if (type == ChaseCamType_Trackside) {
        // 0 up to a distance of 1 and 1 from 75 on; halfway, at 38, it is 0.5.
        const float t = std::clamp((distance - 1.0f) / (75.0f - 1.0f), 0.0f, 1.0f);
        float target = fov;
        // The double remainder also brings a negative point into 0 to 3: -1 gives 3.
        switch (((point % 4) + 4) % 4) {
        // A far kart is seen through a narrower angle and so stays large: 1.215 near, 0.765 at
        // half range, 0.315 from 75 on.
        case 0: target = 1.215f - 0.9f * t; break;
        case 1: target = 0.315f - 0.27f * t; break;
        // Setting the current value along with the target makes these two points cut to their
        // angle instead of easing.
        case 2: fov = target = 0.9f; break;
        default: fov = target = 0.67499995f; break;
        }
        if (snap != nullptr) *snap = (point % 4 >= 2) ? 1 : 0;
        return Maths_Lerp(fov, target, 2.0f * dt);
    }
    // A boost widens the view for all the other types and wins over the view's own angle; the
    // third view stops at 1.0.
    if (boosting) {
        fov = Maths_Lerp(fov, 1.15f, 2.0f * dt);
        return view == 2 ? std::min(fov, 1.0f) : fov;
    }
    const float base = kBaseFov - (localPlayers == 2 ? kTwoPlayerFovCut : 0.0f);
    // With the base of 0.9 the second view settles near 1.01 and the third at 0.765. Both ease
    // twice as fast as the first view.
    if (view == 1) return Maths_Lerp(fov, base * 1.125f, 4.0f * dt);
    if (view == 2) return Maths_Lerp(fov, base * 0.85f, 4.0f * dt);
    return Maths_Lerp(fov, base, 2.0f * dt);
}

void Player_RenderViewports(Frame* levelFrame)
{
    if (g_list == nullptr) return;
    // The sub-cameras render between the end and the new start of the main scene, in which the
    // bars and pages are then drawn.
    Camera_MainBeginEnd(0);
    for (int32_t i = 0; i < g_list->count; ++i) {
        Player* p = g_list->players[i];
        if (p->camera != nullptr && p->subCamera != nullptr) RenderViewport(p, levelFrame);
    }
    Camera_MainBeginEnd(1);
    if (g_list->viewportCount >= 2) {
        // Two pixels across the middle of the 480 lines; from three views on an upright bar splits
        // the 640 columns too.
        const SpriteRect bar{0.0f, 239.0f, 640.0f, 2.0f};
        Sprite_DrawRect(g_list->black, &bar);
    }
    if (g_list->viewportCount >= 3) {
        const SpriteRect bar{319.0f, 0.0f, 2.0f, 480.0f};
        Sprite_DrawRect(g_list->black, &bar);
    }
    // Each person's head-up display: the pages until the kart has finished;
    // without pages, the gauge scenes through the person's own camera.
    for (int32_t i = 0; i < g_list->count; ++i) {
        const Player* p = g_list->players[i];
        if (p->camera == nullptr) continue;
        if (p->hudPages > 0) {
            if (!Truck_IsFinished(p->kart)) Hud_DrawPages(p->hudPages - 1);
            continue;
        }
        // The gauges go through the person's own camera, so the main scene is closed around them.
        Camera_MainBeginEnd(0);
        Hud_RenderPlayerGauges(i);
        Camera_MainBeginEnd(1);
    }
}

void Player_AwardPickup(Object* object, int32_t kind, float amount)
{
    TruckRecord* kart = Truck_Get(object);
    if (kart == nullptr || kart->player == nullptr) return;
    Player* p = kart->player;
    // For money and the second counter an amount of 0 means one; the other kinds read the raw
    // amount or have their own default.
    const float oneWhenZero = amount == 0.0f ? 1.0f : amount;
    switch (kind) {
    case 1: p->money = std::min(p->money + oneWhenZero, kMaxMoney); break;
    case 2: kart->secondCounter += static_cast<int32_t>(oneWhenZero); break;
    case 3: {
        const auto weapon = static_cast<int32_t>(amount);
        // The amount is the weapon's number here, so 0 is a real weapon. Taking the held one again
        // raises its level from 0 to 1 to 2, where it stays; another weapon starts at 0.
        kart->heldLevel = (kart->heldKind == weapon) ? std::min(kart->heldLevel + 1, 2) : 0;
        kart->heldKind = weapon;
        break;
    }
    // An amount of 0 heals 10, and health never passes 100.
    case 4: kart->health = std::min(kart->health + (amount == 0.0f ? 10.0f : amount), 100.0f); break;
    case 5:
        kart->health = 100.0f;
        kart->secondValue = std::max(kart->secondValue, 0.2f);
        break;
    case 6:
        ++kart->itemCounters[0];
        kart->score += static_cast<int32_t>(amount);
        break;
    case 7:
        ++kart->itemCounters[1];
        kart->score += static_cast<int32_t>(amount);
        break;
    case 8:
        ++kart->itemCounters[2];
        kart->bonusTime += amount;
        break;
    case 9:
        ++kart->itemCounters[3];
        kart->bonusTime -= amount;
        break;
    case 10:
        // Acts on whoever holds place 0, not on the kart that took the pickup, so it depends on
        // the last ordering of the places.
        for (int32_t i = 0; i < Player_GetCount(); ++i)
            if (Player_Get(i)->position == 0) ++Truck_Get(Player_Get(i)->kart)->hits;
        break;
    default: break;
    }
    // Money, the second counter, weapons and unknown kinds flash a burst at
    // the kart; the others do not.
    static constexpr float kFlash[4][4] = {{1, 1, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}};
    // Kinds 1 to 3 map to rows 0 to 2, 4 to 10 to no burst, and the rest, such as 0 or 11, to the
    // last row.
    const int32_t flash = kind >= 1 && kind <= 3 ? kind - 1 : (kind >= 4 && kind <= 10 ? -1 : 3);
    if (flash < 0 || object->frame == nullptr) return;
    GrV3d at;
    Frame_GetWorldPosition(object->frame, &at);
    const float* c = kFlash[flash];
    Effects_PickupBurst(&at, c[0], c[1], c[2], c[3]);
}

int32_t Player_DropMoney(Object* object, float amount)
{
    const TruckRecord* kart = Truck_Get(object);
    if (kart == nullptr || kart->player == nullptr) return 0;
    Player* p = kart->player;
    // Whole coins only, and no more than the player has: 3.5 held with 5 asked drops 3 and leaves
    // 0.5; a negative amount drops none.
    const auto n = static_cast<int32_t>(std::min(p->money, std::max(amount, 0.0f)));
    // No coins, no ring: the angle step 2 pi / n needs at least one.
    if (n <= 0) return 0;
    p->money -= static_cast<float>(n);
    return n;
}

void Player_DrawDamageFlash(Sprite* sprite, float f)
{
    if (sprite == nullptr || f == 0.0f) return;
    // The first pass reaches full strength at f = 0.5, while the second grows at half that speed
    // and stops at 0.75. At f = 0.25 they use 127.5 and 63.75.
    const float a = std::min(2.0f * f, 1.0f);
    const float b = std::min(f, 0.75f);
    Sprite_SetMode(sprite, kSpriteModeDarken);
    Sprite_SetColour(sprite, 0.0f, 0.0f, 0.0f, 255.0f);
    Sprite_SetSecondColour(sprite, 255.0f * a, 255.0f * a, 255.0f * a, 0.0f);
    DrawLog_Sprite(sprite, nullptr);
    // Both colours are set again for the second pass, since the first left its own in the sprite.
    Sprite_SetColour(sprite, 0.0f, 255.0f * b, 255.0f * b, 255.0f);
    Sprite_SetSecondColour(sprite, 0.0f, 0.0f, 0.0f, 0.0f);
    DrawLog_Sprite(sprite, nullptr);
}
