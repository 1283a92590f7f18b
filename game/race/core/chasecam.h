// The chase camera: the camera frame a player's viewport looks through,
// following that player's kart. One dispatcher picks the behaviour by the
// camera type: the main chase (smoothed, with a line-of-sight test against
// the pick list that pulls the camera in front of whatever blocks the view),
// a fixed-offset chase, the offset and spring variants, trackside points
// along the track, and a camera attached to another frame.
//
// Offsets are in the kart's space: x right, y up, z forward, through the
// kart's basis (its world rotation with the up row taken as (0, 1, 0)
// unless it is exactly level). Times are seconds.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Frame;

constexpr int32_t CHASECAM_SETTINGS = 3;
constexpr int32_t CHASECAM_TRACKSIDE_POINTS = 100;

enum ChaseCamType : int32_t {
    ChaseCamType_Chase = 0,
    ChaseCamType_FixedOffset = 1,
    ChaseCamType_Trackside = 2,
    ChaseCamType_Attached = 3,
};

// One of the three camera settings (chase view, in-car view, third view).
struct ChaseCamSetting {
    GrV3d positionOffset;
    GrV3d lookOffset;
    float maxDistance; // 1.1 x |positionOffset|, renewed whenever that is set
    float followRate;
    float spareRate;     // stored only
    float lookRate;      // 0.5 at creation
    float shake;         // 0: no shake
    int32_t lineOfSight; // 1 at creation
    int32_t savedLineOfSight;
    int32_t thirdFlag;    // stored only
    int32_t followOffset; // 1: the offset variant runs in place of the main chase
    float lagLimit;       // the offset variant's greatest lag
};

struct ChaseCamSpring {
    int32_t reset;
    float minDistance, stiffness, maxDistance;
    float heightOffset, heightRate;
    float lookDistanceFew; // fewer than two human players
    float lookDistanceMany;
};

// One trackside camera of the vehicle configuration ("Cam%d"): stored for
// the trackside behaviour, whose circles and heights the vehicle may set.
struct ChaseCamTrackCamera {
    float innerCircle, innerCircleDamping;
    float outerCircle, outerCircleDamping;
    float trackHeight, trackHeightDamping;
    GrV3d interestOffsetSingle, interestOffsetMulti;
};

constexpr int32_t CHASECAM_TRACK_CAMERAS = 3;

struct ChaseCam {
    Frame* anchor; // an identity root the camera frame hangs under (owned)
    Frame* frame;  // the camera frame (owned)
    Frame* target; // the kart's frame (not owned)
    ChaseCamSetting settings[CHASECAM_SETTINGS];
    int32_t setting; // current setting index
    GrV3d lastPosition, lastLookAt, lastLook, lastUp, lastTarget;
    int32_t type;
    GrV3d fixedPosition, fixedLook;
    int32_t snap; // 1: the next update places the camera without smoothing
    int32_t tracksidePoint;
    float responsiveness;
    float heightMargin;
    float losTimer, losInterval;
    int32_t blocked;
    GrV3d blockPoint;
    int32_t springOn;
    ChaseCamSpring spring;
    int32_t hold;
    Frame* attached;             // type 3 copies this frame's world placement
    int32_t trackCameraCount;    // cameras that gave "InnerCircle", in order
    int32_t trackCameraOverride; // "TrackCamOveride"
    ChaseCamTrackCamera trackCameras[CHASECAM_TRACK_CAMERAS];
    uint32_t shakeSeed; // the shake's own generator: the race's draws stay the race's
};

// A camera for the kart frame `target` with its own root camera frame;
// null when memory or the frame pool runs out.
ChaseCam* ChaseCam_Create(Frame* target);
// Destroys the camera frame and the record; clears *camera.
void ChaseCam_Destroy(ChaseCam** camera);

// The dispatcher: dt is clamped to 0.1 (and to 0 when negative). Type 0
// runs the spring variant when switched on, else the offset variant when
// the current setting's followOffset is set, else the main chase.
void ChaseCam_Update(ChaseCam* camera, float dt);
// Places the camera at once behind the kart with the current setting;
// type 0, not blocked, the next update snaps.
void ChaseCam_Reset(ChaseCam* camera);

// Setting `index` (0..2) of the camera; others are ignored.
void ChaseCam_SetSetting(ChaseCam* camera, int32_t index);
void ChaseCam_SetPositionOffset(ChaseCam* camera, int32_t index, const GrV3d* offset);
// As ChaseCam_SetPositionOffset, only when exactly two local players play.
void ChaseCam_SetTwoPlayerOffset(ChaseCam* camera, int32_t index, const GrV3d* offset);
void ChaseCam_SetLookOffset(ChaseCam* camera, int32_t index, const GrV3d* offset);
void ChaseCam_SetFollowRate(ChaseCam* camera, int32_t index, float rate);
void ChaseCam_SetSpareRate(ChaseCam* camera, int32_t index, float rate);
void ChaseCam_SetLookRate(ChaseCam* camera, int32_t index, float rate);
void ChaseCam_SetShake(ChaseCam* camera, int32_t index, float amount);
void ChaseCam_SetFlags(ChaseCam* camera, int32_t index, int32_t lineOfSight, int32_t saved, int32_t third);
void ChaseCam_SetFollowOffset(ChaseCam* camera, int32_t index, int32_t on, float lagLimit);
void ChaseCam_SetFixedOffsets(ChaseCam* camera, const GrV3d* position, const GrV3d* look);
void ChaseCam_SetHeightMargin(ChaseCam* camera, float margin);
// The height of a look offset (its z kept) from which a camera at the
// position offset `position` sees a point `height` above the kart's origin
// `share` of the view's vertical half-angle `halfAngle` (radians) below the
// middle of the view; never above `look`'s own height (the view only
// tilts down). Both offsets are in the kart's space, the camera behind it.
float ChaseCam_LookHeightToSee(const GrV3d* position, const GrV3d* look, float height, float halfAngle, float share);
// Type 2 picks the trackside point nearest the kart at once; without
// trackside points the camera stays type 0.
void ChaseCam_SetType(ChaseCam* camera, int32_t type);
void ChaseCam_SetSpring(ChaseCam* camera, int32_t on, const ChaseCamSpring* settings);
void ChaseCam_SetAttached(ChaseCam* camera, Frame* frame);
void ChaseCam_SetHold(ChaseCam* camera, int32_t hold);
int32_t ChaseCam_GetHold(const ChaseCam* camera);
Frame* ChaseCam_GetFrame(const ChaseCam* camera);

// The trackside points: one table of CHASECAM_TRACKSIDE_POINTS for the race,
// made with the first point; points beyond it are dropped (0 returned).
int32_t ChaseCam_AddTracksidePoint(const GrV3d* point);
// The point at a place of the sequence (0 first, below
// CHASECAM_TRACKSIDE_POINTS, else 0 returned); the count grows to cover it,
// and places passed over hold what they held (the origin when nothing).
int32_t ChaseCam_SetTracksidePoint(int32_t index, const GrV3d* point);
// Point i into `out`: 1, or 0 beyond the count.
int32_t ChaseCam_GetTracksidePoint(int32_t index, GrV3d* out);
int32_t ChaseCam_GetTracksidePointCount();
void ChaseCam_FreeTracksidePoints();

// The views a player cycles through: up to three of 13 words each (word 0
// is the enabled word, word 3 is cleared by a reset).
constexpr int32_t CHASECAM_VIEWS = 3;
struct ChaseCamViews {
    int32_t count, current, active;
    int32_t views[CHASECAM_VIEWS][13];
};
// current + 1 while below the count, else 0.
int32_t ChaseCam_NextView(const ChaseCamViews* views);
// Makes view i current, and active only when its enabled word is 1.
void ChaseCam_SelectView(ChaseCamViews* views, int32_t i);
void ChaseCam_ResetViews(ChaseCamViews* views);
