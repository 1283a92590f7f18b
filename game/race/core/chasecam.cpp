/*
 * Turns a target frame's world matrix into the placement of a camera frame, once per update.
 * ChaseCam_Update picks one behaviour; each builds a wanted position and look-at point from
 * offsets in kart space, eases from the values saved last time and, except for the attached
 * camera, ends in Store, which places the frame and saves the new values. The snap flag skips the
 * easing for one update and Store clears it. Position offsets have to be set before the main chase
 * runs, since the distance limit comes from them. The trackside points are one table shared by all
 * cameras.
 */
#include "game/race/core/chasecam.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhpick.h"
#include "game/common/gamedata.h"

namespace {

// Longer frames count as 0.1 s, which bounds the easing factors built from dt: the main chase's 8
// * 0.25 * responsiveness * dt is at most 0.14 at the resting responsiveness of 0.7.
constexpr float kMaxStep = 0.1f;
constexpr float kClearInterval = 0.25f;
// Shorter than a frame at ordinary frame rates, so a blocked view is cast again on practically
// each update, while a clear one waits a quarter of a second.
constexpr float kBlockedInterval = 0.01f;
constexpr float kWallGap = 1.0f;     // the camera stands this far in front of a blocking wall
constexpr float kBlockedLift = 3.0f; // the look-at point is raised this much while blocked
constexpr float kBlockedResponse = 0.2f;
constexpr float kRestResponse = 0.7f;
constexpr float kMaxStretch = 1.5f; // x the setting's maximum distance
constexpr GrV3d kUp{0.0f, 1.0f, 0.0f};
constexpr uint32_t kShakeSeed = 0x2545F491u;

// Race lifetime: from the first added point to ChaseCam_FreeTracksidePoints.
struct Trackside {
    GrV3d* points;
    int32_t count;
} g_trackside;

GrV3d Add(GrV3d a, GrV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Sub(GrV3d a, GrV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d Scale(GrV3d a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Length(GrV3d a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
float DistanceSq(GrV3d a, GrV3d b)
{
    const GrV3d d = Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}
// Each axis has its own factor, so height can follow more slowly than the ground plane.
GrV3d LerpAxes(GrV3d a, GrV3d b, GrV3d t)
{
    return {Maths_Lerp(a.x, b.x, t.x), Maths_Lerp(a.y, b.y, t.y), Maths_Lerp(a.z, b.z, t.z)};
}
// `point` moved toward `toward` until it is `distance` from it (unchanged
// when the two coincide).
GrV3d AtDistance(GrV3d toward, GrV3d point, float distance)
{
    // This also pushes outward: with `toward` at the origin and a distance of 2, a point at (0, 0,
    // 4) comes in to (0, 0, 2) and one at (0, 0, 1) goes out to the same place.
    const GrV3d d = Sub(point, toward);
    const float length = Length(d);
    return length > 0.0f ? Add(toward, Scale(d, distance / length)) : point;
}
// Unlike AtDistance this only shortens: a point already inside the distance is returned as it is.
GrV3d WithinDistance(GrV3d centre, GrV3d point, float distance)
{
    return Length(Sub(point, centre)) > distance ? AtDistance(centre, point, distance) : point;
}

// The kart's world placement: position and rotation rows; the up row is
// (0, 1, 0) unless the kart is exactly level.
struct KartBasis {
    GrV3d position, right, up, at;
    // On a slope the rows are not at right angles, because up may have been replaced by the
    // world's: an offset's z follows the nose up or down while its y stays vertical.
    GrV3d Apply(GrV3d o) const { return Add(position, Add(Scale(right, o.x), Add(Scale(up, o.y), Scale(at, o.z)))); }
};

KartBasis Basis(Frame* target)
{
    Matrix4 m;
    Frame_GetWorldMatrix(target, &m);
    KartBasis b{{m.m[3][0], m.m[3][1], m.m[3][2]},
                {m.m[0][0], m.m[0][1], m.m[0][2]},
                {m.m[1][0], m.m[1][1], m.m[1][2]},
                {m.m[2][0], m.m[2][1], m.m[2][2]}};
    // Any pitch or roll makes the up row's y drop below 1, so the camera's height offset does not
    // swing sideways when the kart leans.
    if (b.up.y < 1.0f) b.up = kUp;
    return b;
}

void Place(ChaseCam* c, GrV3d position, GrV3d look, GrV3d up)
{
    // A zero look gives no direction to orient by, which happens when the camera stands exactly on
    // its look-at point; world forward stands in for it.
    if (Length(look) <= 0.0f) look = {0.0f, 0.0f, 1.0f};
    Frame_SetWorldPosition(c->frame, &position);
    Frame_SetWorldOrientation(c->frame, &look, &up);
}

bool ValidIndex(int32_t i) { return i >= 0 && i < CHASECAM_SETTINGS; }

// The line of sight from the look-at point to the camera point, cast when
// the timer runs out or the camera snaps.
void TestLineOfSight(ChaseCam* c, GrV3d lookAt, GrV3d cameraPoint, float dt)
{
    // Between casts `blocked` and `blockPoint` keep the last answer. After a clear cast at 60
    // frames a second about 15 updates pass before the next one; a snap casts regardless of the
    // timer.
    c->losTimer = std::max(c->losTimer - dt, 0.0f);
    if (c->losTimer > 0.0f && !c->snap) return;
    GrV3d hit, normal;
    if (VhPick_CastLine(nullptr, &lookAt, &cameraPoint, &hit, &normal) != nullptr) {
        c->blocked = 1;
        c->blockPoint = hit;
        c->losInterval = kBlockedInterval;
    } else {
        c->blocked = 0;
        c->losInterval = kClearInterval;
    }
    c->losTimer = c->losInterval;
}

// Blocked: the camera stands 1.0 in front of the blocking point at once (a
// camera eased toward it would see the wall's back for many frames), the
// look-at point is raised and the camera turns sluggish; clear: the
// responsiveness recovers.
void Respond(ChaseCam* c, GrV3d* lookAt, GrV3d* cameraPoint, float dt)
{
    // The factor is plain dt, so recovery is slow: from 0.2 a 1/60 s step gives 0.2 + 0.5 / 60,
    // about 0.208.
    if (!c->blocked) {
        c->responsiveness = Maths_Lerp(c->responsiveness, kRestResponse, dt);
        return;
    }
    // Measured before the look-at point is raised, because the cast ran from the unraised point. A
    // block 6 away puts the camera 5 away on the same line; one within 1.0 puts it on the look-at
    // point itself.
    const float d = Maths_Vec3Distance(&c->blockPoint, lookAt);
    *cameraPoint = d > kWallGap ? AtDistance(*lookAt, c->blockPoint, d - kWallGap) : *lookAt;
    lookAt->y += kBlockedLift;
    c->responsiveness = kBlockedResponse;
}

int32_t LocalPlayers() { return Game_GetLocalPlayerCount(); }

// A value in [-1, 1) from the camera's own generator (xorshift).
float ShakeUnit(ChaseCam* c)
{
    // Xorshift turns zero into zero for ever, so a zero state is replaced by the fixed seed.
    uint32_t x = c->shakeSeed != 0 ? c->shakeSeed : kShakeSeed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c->shakeSeed = x;
    // The top 24 bits fit a float exactly: 0 gives -1, 8388608 gives 0 and the largest value stays
    // just below 1.
    return static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

// The shake draws from the camera's own generator: what a view shows must
// not change the race. Drawn from the game's generator, every shaken frame
// would move the computer drivers' lanes and catch-up draws, so that
// changing the view (or a second person's camera) would change the race.
void Shake(ChaseCam* c, const ChaseCamSetting& s, GrV3d target, GrV3d* position, GrV3d* lookAt)
{
    // The strength grows with the distance the look target moved since the last update, capped at
    // 2.5, so a standing kart does not shake the view. Moving 0.5 with a shake of 1 gives 0.5,
    // hence a = 0.015 and b = 0.0375.
    const float amplitude = std::min(std::sqrt(DistanceSq(c->lastTarget, target)), 2.5f) * s.shake;
    // Brace initialisation evaluates from left to right, so x, y and z take the three draws in a
    // fixed order and a given seed repeats the same shake.
    GrV3d r{ShakeUnit(c), ShakeUnit(c), ShakeUnit(c)};
    if (Maths_Vec3Normalize(&r) <= 0.0f) return;
    const float a = amplitude * 0.03f, b = amplitude * 0.075f;
    *position = Add(*position, {r.x * a * 0.5f, r.y * a, r.z * a * 0.5f});
    *lookAt = Add(*lookAt, {r.x * b, r.y * b * 0.5f, r.z * b});
}

// The common end of the behaviours that smooth. The next update eases from what is saved here, so
// position, look and target must be the final ones, after limits and shake.
void Store(ChaseCam* c, GrV3d position, GrV3d lookAt, GrV3d look, GrV3d up, GrV3d target)
{
    Place(c, position, look, up);
    c->snap = 0;
    c->lastPosition = position;
    c->lastLookAt = lookAt;
    c->lastLook = look;
    c->lastUp = up;
    c->lastTarget = target;
}

// The wanted point comes from the kart, is replaced if the view is blocked, is eased toward,
// limited in distance and then shaken. The look direction is taken last, from the final two
// points, and eased on its own.
void UpdateChase(ChaseCam* c, float dt)
{
    const ChaseCamSetting& s = c->settings[c->setting];
    const KartBasis k = Basis(c->target);
    GrV3d lookAt = k.Apply(s.lookOffset);
    GrV3d desired = k.Apply(s.positionOffset);
    GrV3d target = lookAt;

    if (s.lineOfSight && !c->snap) {
        const float f = c->responsiveness * 8.0f * dt * 0.25f;
        // The target trails the look-at point, at half speed in height. It does not aim the
        // camera: it sets the height floor below and, once saved, the shake's strength.
        target = LerpAxes(c->lastTarget, lookAt, {f, f * 0.5f, f});
        // Puts the wanted point at exactly maxDistance on its line from the look-at point, whether
        // the raw offset was nearer or farther. A snap skips this and uses the raw offset.
        desired = AtDistance(lookAt, desired, s.maxDistance);
    }

    GrV3d position;
    if (s.lineOfSight) {
        TestLineOfSight(c, lookAt, desired, dt);
        Respond(c, &lookAt, &desired, dt);
        // Worked out again because Respond may just have changed the responsiveness: at 0.7 and
        // 1/60 s the factor is about 0.023, at the blocked 0.2 about 0.007.
        const float f = c->responsiveness * 8.0f * dt * 0.25f;
        position = (c->snap || c->blocked) ? desired : LerpAxes(c->lastPosition, desired, {f, f, f});
        // With two or more local players the margin is zero, so the camera is lifted as soon as it
        // drops below the trailing target.
        const float margin = LocalPlayers() < 2 ? c->heightMargin : 0.0f;
        const float floor = target.y - margin;
        if (!c->snap && !c->blocked && position.y < floor)
            position.y = Maths_Lerp(position.y, floor, std::min(4.0f * f, 1.0f));
    } else {
        // Nothing is cast in this branch, so a block left over from another setting has to be
        // dropped here; full responsiveness gives the look direction its quickest easing.
        c->blocked = 0;
        c->responsiveness = 1.0f;
        // A factor above 1 would overshoot the desired point further each
        // frame; the step never passes it.
        const float f = std::min(dt * 25.0f * std::min(c->settings[0].followRate, 1.0f), 1.0f);
        position = c->snap ? desired : LerpAxes(c->lastPosition, desired, {f, f, f});
    }

    // The eased position can fall behind a fast kart; it is held within 1.5 times maxDistance,
    // which is 1.65 times the offset's length. A maxDistance of 0 would pull the camera onto the
    // look-at point.
    position = WithinDistance(lookAt, position, kMaxStretch * s.maxDistance);

    // A snap places the camera exactly: no shake (the stored target of a new
    // camera is not yet a point the kart was at).
    if (s.shake != 0.0f && !c->snap) Shake(c, s, target, &position, &lookAt);

    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    GrV3d up = k.up;
    if (!c->snap) {
        const float r = c->responsiveness;
        // At the resting 0.7 the direction covers 0.28 of the gap on x and z and 0.14 on y; while
        // blocked at 0.2 it covers only 0.08 and 0.04.
        look = LerpAxes(c->lastLook, look, {r * 0.4f, r * 0.2f, r * 0.4f});
        up = LerpAxes(c->lastUp, up, {r * 0.5f, r * 0.5f, r * 0.5f});
    }
    Store(c, position, lookAt, look, up, target);
}

// Casts the line of sight whatever the setting's flag says, because the fixed offsets belong to
// the camera and not to one of its settings.
void UpdateFixedOffset(ChaseCam* c, float dt)
{
    const KartBasis k = Basis(c->target);
    GrV3d lookAt = k.Apply(c->fixedLook);
    GrV3d desired = k.Apply(c->fixedPosition);
    TestLineOfSight(c, lookAt, desired, dt);
    Respond(c, &lookAt, &desired, dt);
    // Four times the main chase's factor: about 0.093 at responsiveness 0.7 and 1/60 s, with
    // height at half of that.
    const float f = c->responsiveness * 8.0f * dt;
    GrV3d position = (c->snap || c->blocked) ? desired : LerpAxes(c->lastPosition, desired, {f, f * 0.5f, f});
    // Keeps the camera from sinking below the kart's origin, even when the wanted point lies
    // lower.
    position.y = std::max(position.y, k.position.y);
    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    if (!c->snap) {
        const float r = c->responsiveness;
        look = LerpAxes(c->lastLook, look, {r * 0.95f, r * 0.25f, r * 0.95f});
    }
    Store(c, position, lookAt, look, kUp, lookAt);
}

void UpdateOffset(ChaseCam* c, float dt)
{
    const ChaseCamSetting& s = c->settings[c->setting];
    const KartBasis k = Basis(c->target);
    const GrV3d desired = k.Apply(s.positionOffset);
    GrV3d current;
    Frame_GetWorldPosition(c->frame, &current);
    // With dt at most 0.1 a follow rate of up to 10 keeps this factor within 1; at rate 10 and
    // 1/60 s it is about 0.167.
    const float f = dt * s.followRate;
    GrV3d position = c->snap ? desired : LerpAxes(current, desired, {f, f, f});
    // The lag limit has the last word over the easing: a limit of 0 fixes the camera rigidly to
    // the wanted point.
    position = WithinDistance(desired, position, s.lagLimit);
    const GrV3d lookAt = k.Apply(s.lookOffset);
    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    Store(c, position, lookAt, look, kUp, lookAt);
}

void UpdateSpring(ChaseCam* c, float dt)
{
    Matrix4 m;
    Frame_GetWorldMatrix(c->target, &m);
    const GrV3d kart{m.m[3][0], m.m[3][1], m.m[3][2]};
    ChaseCamSpring& s = c->spring;
    GrV3d position;
    // A restart ignores the old position and stands 5 to the right and 5 ahead of the kart,
    // looking back at it, so the spring begins from a known distance and direction.
    if (s.reset) {
        const GrV3d right{m.m[0][0], m.m[0][1], m.m[0][2]}, at{m.m[2][0], m.m[2][1], m.m[2][2]};
        position = Add(kart, Add(Scale(right, 5.0f), Scale(at, 5.0f)));
        s.reset = 0;
        GrV3d look = Sub(kart, position);
        Maths_Vec3Normalize(&look);
        Store(c, position, kart, look, kUp, kart);
        return;
    }
    Frame_GetWorldPosition(c->frame, &position);
    // Scales the rates to a thirtieth of a second: at 30 updates a second k is 1, at 60 it is 0.5.
    const float k = dt * 30.0f;
    GrV3d flat{kart.x - position.x, 0.0f, kart.z - position.z};
    const float distance = Length(flat);
    // Straight above or below the kart there is no horizontal direction to push along. Between
    // minDistance and maxDistance nothing pulls either: with a maximum of 8, a distance of 10,
    // stiffness 0.1 and k 0.5 the camera moves in by 0.1.
    if (distance > 0.0f) {
        const GrV3d dir = Scale(flat, 1.0f / distance);
        if (distance > s.maxDistance)
            position = Add(position, Scale(dir, (distance - s.maxDistance) * s.stiffness * k));
        else if (distance < s.minDistance)
            position = Sub(position, Scale(dir, (s.minDistance - distance) * s.stiffness * k));
    }
    position.y += (kart.y + s.heightOffset - position.y) * s.heightRate * k;
    // Taken again since the position has just moved; the look-at point then lies beyond the kart
    // on the line from the camera.
    flat = {kart.x - position.x, 0.0f, kart.z - position.z};
    Maths_Vec3Normalize(&flat);
    const float lookDistance = LocalPlayers() < 2 ? s.lookDistanceFew : s.lookDistanceMany;
    const GrV3d lookAt = Add(kart, Scale(flat, lookDistance));
    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    Store(c, position, lookAt, look, kUp, kart);
}

int32_t NearestTracksidePoint(GrV3d p)
{
    int32_t best = 0;
    // The strict comparison keeps the earlier of two equally near points. An empty table would
    // also give 0, so callers test the count first.
    for (int32_t i = 1; i < g_trackside.count; ++i)
        if (DistanceSq(g_trackside.points[i], p) < DistanceSq(g_trackside.points[best], p)) best = i;
    return best;
}

void UpdateTrackside(ChaseCam* c)
{
    // The table may have been freed while this type was active; the camera stays where it is for
    // this update and chases from the next.
    if (g_trackside.count == 0) {
        c->type = ChaseCamType_Chase;
        return;
    }
    const KartBasis k = Basis(c->target);
    const GrV3d lead = k.Apply(c->fixedPosition);
    // The saved index may come from a longer table, so it is brought into range before it is used.
    c->tracksidePoint = std::clamp(c->tracksidePoint, 0, g_trackside.count - 1);
    // Only the following point is tried, one step an update, wrapping from the last to the first.
    // The comparison uses the lead point, the kart's place plus fixedPosition, so an offset ahead
    // of the kart switches cameras before it arrives.
    const int32_t next = (c->tracksidePoint + 1) % g_trackside.count;
    if (DistanceSq(g_trackside.points[next], lead) <= DistanceSq(g_trackside.points[c->tracksidePoint], lead))
        c->tracksidePoint = next;
    const GrV3d position = g_trackside.points[c->tracksidePoint];
    const GrV3d lookAt{k.position.x, k.position.y - 2.0f, k.position.z};
    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    Store(c, position, lookAt, look, kUp, k.position);
}

void UpdateAttached(ChaseCam* c)
{
    // Snap is left set on this path, so a snap requested while attached still applies to the first
    // chase update afterwards.
    if (c->attached == nullptr) return;
    Matrix4 m;
    Frame_GetWorldMatrix(c->attached, &m);
    const GrV3d position{m.m[3][0], m.m[3][1], m.m[3][2]};
    const GrV3d at{m.m[2][0], m.m[2][1], m.m[2][2]}, up{m.m[1][0], m.m[1][1], m.m[1][2]};
    Place(c, position, at, up);
    c->lastPosition = position;
}

} // namespace

ChaseCam* ChaseCam_Create(Frame* target)
{
    auto* c = static_cast<ChaseCam*>(Mem_CallocAligned(sizeof(ChaseCam), 16));
    if (c == nullptr) return nullptr;
    // World matrices are kept up to date below a root only, so the camera
    // frame hangs under an identity root of its own.
    c->anchor = Frame_Create(nullptr);
    c->frame = Frame_Create(c->anchor);
    if (c->frame == nullptr) {
        Frame_Destroy(&c->anchor);
        Mem_Free(c);
        return nullptr;
    }
    c->target = target;
    // The other setting values start at zero, maxDistance included, so ChaseCam_SetPositionOffset
    // has to run before the camera can keep any distance.
    for (ChaseCamSetting& s : c->settings) {
        s.lookRate = 0.5f;
        s.lineOfSight = 1;
        s.savedLineOfSight = 1;
    }
    c->snap = 1;
    c->lastUp = kUp;
    c->losInterval = kClearInterval;
    c->losTimer = (1.0f + Maths_RandomUnit()) * kClearInterval;
    c->shakeSeed = kShakeSeed;
    return c;
}

void ChaseCam_Destroy(ChaseCam** camera)
{
    if (camera == nullptr || *camera == nullptr) return;
    // The camera frame hangs under the anchor, so the child goes first.
    Frame_Destroy(&(*camera)->frame);
    Frame_Destroy(&(*camera)->anchor);
    Mem_Free(*camera);
    *camera = nullptr;
}

void ChaseCam_Update(ChaseCam* camera, float dt)
{
    if (camera == nullptr || camera->target == nullptr) return;
    dt = std::clamp(dt, 0.0f, kMaxStep);
    switch (camera->type) {
    case ChaseCamType_FixedOffset: UpdateFixedOffset(camera, dt); break;
    case ChaseCamType_Trackside: UpdateTrackside(camera); break;
    case ChaseCamType_Attached: UpdateAttached(camera); break;
    default:
        // The spring needs exactly 1 here and overrides the setting's own choice between the
        // offset variant and the main chase.
        if (camera->springOn == 1)
            UpdateSpring(camera, dt);
        else if (camera->settings[camera->setting].followOffset)
            UpdateOffset(camera, dt);
        else
            UpdateChase(camera, dt);
        break;
    }
}

void ChaseCam_Reset(ChaseCam* camera)
{
    if (camera == nullptr || camera->target == nullptr) return;
    const ChaseCamSetting& s = camera->settings[camera->setting];
    const KartBasis k = Basis(camera->target);
    const GrV3d lookAt = k.Apply(s.lookOffset);
    // The position offset is added to the look-at point here, not to the kart. For a level kart at
    // the origin, offset (0, 4.5, -8) and look (0, 4, 2.8) give (0, 8.5, -5.2); the snap then lets
    // the next update place the camera by its own rule.
    const GrV3d position = Add(lookAt, Sub(k.Apply(s.positionOffset), k.position));
    GrV3d look = Sub(lookAt, position);
    Maths_Vec3Normalize(&look);
    Place(camera, position, look, kUp);
    camera->lastPosition = position;
    camera->lastLookAt = lookAt;
    camera->lastLook = look;
    camera->lastTarget = lookAt;
    camera->lastUp = kUp;
    camera->snap = 1;
    camera->type = ChaseCamType_Chase;
    camera->blocked = 0;
    if (camera->springOn) camera->spring.reset = 1;
}

void ChaseCam_SetSetting(ChaseCam* camera, int32_t index)
{
    if (camera != nullptr && ValidIndex(index)) camera->setting = index;
}

void ChaseCam_SetPositionOffset(ChaseCam* camera, int32_t index, const GrV3d* offset)
{
    if (camera == nullptr || offset == nullptr || !ValidIndex(index)) return;
    ChaseCamSetting& s = camera->settings[index];
    s.positionOffset = *offset;
    // The limit has to change with the offset: (0, 4.5, -8) is about 9.18 long, so maxDistance
    // becomes about 10.1.
    s.maxDistance = 1.1f * Length(*offset);
}

float ChaseCam_LookHeightToSee(const GrV3d* position, const GrV3d* look, float height, float halfAngle, float share)
{
    if (position == nullptr || look == nullptr) return 0.0f;
    // Angles below the horizontal, seen from the camera: of the point on
    // the kart (straight ahead of a camera behind it) and of the look point.
    const float behind = std::max(-position->z, 0.01f);
    // The floors of 0.01 keep the angle and the tangent meaningful when a point is not in front of
    // the camera. Position (0, 9, -8), look (0, 4, 2.8), height 0.5, half-angle 0.33 and share
    // 0.5: below is 0.816, wanted 0.651, and 9 - 10.8 * 0.762 gives about 0.77.
    const float ahead = std::max(look->z - position->z, 0.01f);
    const float below = std::atan2(position->y - height, behind);
    const float wanted = below - share * halfAngle;
    return std::min(look->y, position->y - ahead * std::tan(wanted));
}

void ChaseCam_SetTwoPlayerOffset(ChaseCam* camera, int32_t index, const GrV3d* offset)
{
    if (LocalPlayers() == 2) ChaseCam_SetPositionOffset(camera, index, offset);
}

void ChaseCam_SetLookOffset(ChaseCam* camera, int32_t index, const GrV3d* offset)
{
    if (camera != nullptr && offset != nullptr && ValidIndex(index)) camera->settings[index].lookOffset = *offset;
}

void ChaseCam_SetFollowRate(ChaseCam* camera, int32_t index, float rate)
{
    if (camera != nullptr && ValidIndex(index)) camera->settings[index].followRate = rate;
}

void ChaseCam_SetSpareRate(ChaseCam* camera, int32_t index, float rate)
{
    if (camera != nullptr && ValidIndex(index)) camera->settings[index].spareRate = rate;
}

void ChaseCam_SetLookRate(ChaseCam* camera, int32_t index, float rate)
{
    if (camera != nullptr && ValidIndex(index)) camera->settings[index].lookRate = rate;
}

void ChaseCam_SetShake(ChaseCam* camera, int32_t index, float amount)
{
    if (camera != nullptr && ValidIndex(index)) camera->settings[index].shake = amount;
}

void ChaseCam_SetFlags(ChaseCam* camera, int32_t index, int32_t lineOfSight, int32_t saved, int32_t third)
{
    if (camera == nullptr || !ValidIndex(index)) return;
    ChaseCamSetting& s = camera->settings[index];
    s.lineOfSight = lineOfSight;
    s.savedLineOfSight = saved;
    s.thirdFlag = third;
}

void ChaseCam_SetFollowOffset(ChaseCam* camera, int32_t index, int32_t on, float lagLimit)
{
    if (camera == nullptr || !ValidIndex(index)) return;
    camera->settings[index].followOffset = on;
    camera->settings[index].lagLimit = lagLimit;
}

void ChaseCam_SetFixedOffsets(ChaseCam* camera, const GrV3d* position, const GrV3d* look)
{
    if (camera == nullptr) return;
    if (position != nullptr) camera->fixedPosition = *position;
    if (look != nullptr) camera->fixedLook = *look;
}

void ChaseCam_SetHeightMargin(ChaseCam* camera, float margin)
{
    if (camera != nullptr) camera->heightMargin = margin;
}

void ChaseCam_SetType(ChaseCam* camera, int32_t type)
{
    if (camera == nullptr) return;
    if (type == ChaseCamType_Trackside) {
        if (g_trackside.count == 0 || camera->target == nullptr) {
            camera->type = ChaseCamType_Chase;
            return;
        }
        GrV3d kart;
        Frame_GetWorldPosition(camera->target, &kart);
        // The update moves only one point at a time, so the search has to begin at the nearest
        // one. Snap is not touched here; a caller that wants a cut sets it.
        camera->tracksidePoint = NearestTracksidePoint(kart);
    }
    camera->type = type;
}

void ChaseCam_SetSpring(ChaseCam* camera, int32_t on, const ChaseCamSpring* settings)
{
    if (camera == nullptr) return;
    camera->springOn = on;
    // The whole record is copied, reset word included, so the caller decides whether the spring
    // starts afresh.
    if (settings != nullptr) camera->spring = *settings;
}

void ChaseCam_SetAttached(ChaseCam* camera, Frame* frame)
{
    // Only the pointer is kept, so the frame has to outlive its use by the attached type.
    if (camera != nullptr) camera->attached = frame;
}

void ChaseCam_SetHold(ChaseCam* camera, int32_t hold)
{
    if (camera != nullptr) camera->hold = hold;
}

int32_t ChaseCam_GetHold(const ChaseCam* camera) { return camera != nullptr ? camera->hold : 0; }

Frame* ChaseCam_GetFrame(const ChaseCam* camera) { return camera != nullptr ? camera->frame : nullptr; }

int32_t ChaseCam_AddTracksidePoint(const GrV3d* point)
{
    if (point == nullptr) return 0;
    if (g_trackside.points == nullptr) {
        g_trackside.points = static_cast<GrV3d*>(Mem_CallocAligned(CHASECAM_TRACKSIDE_POINTS * sizeof(GrV3d), 16));
        if (g_trackside.points == nullptr) return 0;
    }
    if (g_trackside.count >= CHASECAM_TRACKSIDE_POINTS) return 0;
    g_trackside.points[g_trackside.count++] = *point;
    return 1;
}

int32_t ChaseCam_SetTracksidePoint(int32_t index, const GrV3d* point)
{
    if (point == nullptr || index < 0 || index >= CHASECAM_TRACKSIDE_POINTS) return 0;
    if (g_trackside.points == nullptr) {
        g_trackside.points = static_cast<GrV3d*>(Mem_CallocAligned(CHASECAM_TRACKSIDE_POINTS * sizeof(GrV3d), 16));
        if (g_trackside.points == nullptr) return 0;
    }
    g_trackside.points[index] = *point;
    // Setting index 5 while the count is 2 makes it 6; setting a lower index again replaces that
    // point and leaves the count alone.
    g_trackside.count = std::max(g_trackside.count, index + 1);
    return 1;
}

int32_t ChaseCam_GetTracksidePoint(int32_t index, GrV3d* out)
{
    if (out == nullptr || index < 0 || index >= g_trackside.count) return 0;
    *out = g_trackside.points[index];
    return 1;
}

int32_t ChaseCam_GetTracksidePointCount() { return g_trackside.count; }

void ChaseCam_FreeTracksidePoints()
{
    Mem_Free(g_trackside.points);
    // Clearing the pointer together with the count lets the next added point allocate a new table.
    g_trackside = Trackside{};
}

int32_t ChaseCam_NextView(const ChaseCamViews* views)
{
    if (views == nullptr) return 0;
    return views->current + 1 < views->count ? views->current + 1 : 0;
}

void ChaseCam_SelectView(ChaseCamViews* views, int32_t i)
{
    if (views == nullptr || i < 0 || i >= CHASECAM_VIEWS) return;
    views->current = i;
    // For a view that is not enabled `active` keeps the last enabled one while `current` moves on.
    if (views->views[i][0] == 1) views->active = i;
}

void ChaseCam_ResetViews(ChaseCamViews* views)
{
    if (views == nullptr) return;
    views->count = views->current = views->active = 0;
    // The enabled words survive; only word 3 of each view is cleared.
    for (auto& v : views->views) v[3] = 0;
}
