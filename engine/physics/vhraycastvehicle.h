// Raycast vehicles: a chassis body carried by ray wheels of the physics
// library's vehicle kit, with everything the game needs around it: the
// chassis and wheel frames and visuals, named attachment points (exhausts,
// engine, lights, passenger seats), chase-camera settings, driver-input
// shaping values, eight damage zones with their damage scenes, and
// incidental animations. One vehicle configuration file describes it all
// under the group "VHRaycastVehicle".
//
// The kart code makes one per racer, feeds it the driver's input every frame
// and reads speed, wheel contact and the attachment points back. Speeds the
// game sees are in miles per hour; the kit works in metres per second.
//
// Scenes, animation sets and models come through VhVehicleSceneHooks: until
// a host installs them every scene, animation and visual counts as missing
// (a vehicle without suspension points has its wheels at its centre of
// mass).
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct AnimController;
struct ConfigNode;
struct Frame;
struct LwsScene;
struct Mesh;
struct VhBody;
struct VhWorld;
class phRaycastVehicle;
class phRigidBody;
class phVehicleAction;
class phVehicleAerodynamicsParams;
class phVehicleAngularVelocityDamperParams;
class phVehicleBrakeParams;
class phVehicleChassisParams;
class phVehicleEngineParams;
class phVehicleFramework;
class phVehicleSteeringParams;
class phVehicleSuspensionParams;
class phVehicleTransmissionParams;
class phVehicleWheelsParams;
struct phRaycastVehicleParams;
struct phVehicleFrameworkParams;

// What vehicles use of LightWave scenes, animation sets and models. Any
// entry may be null: a load then finds nothing and the other calls do
// nothing.
struct VhVehicleSceneHooks {
    // A scene loaded under `parent` with the scene index flags, or null.
    LwsScene* (*loadScene)(const char* name, Frame* parent, uint32_t flags);
    // Destroys the scene (its frames and objects) and clears the pointer.
    void (*destroyScene)(LwsScene** scene);
    // The frame of the scene item named "<base>_<number as two digits>".
    Frame* (*findObjectNumbered)(LwsScene* scene, const char* base, int32_t number);
    // A new instance of a loaded scene under `parent`, at time 0.
    LwsScene* (*instantiateScene)(LwsScene* scene, Frame* parent);
    // Sets the scene's time to that of its key `key`.
    void (*setSceneTimeToKey)(LwsScene* scene, uint32_t key);
    // Camera `index` of the scene (its frame; the field of view in radians
    // when asked for), or null.
    Frame* (*getSceneCamera)(LwsScene* scene, uint32_t index, float* fieldOfView);
    // The animation set `name` under `parent`, or null.
    AnimController* (*loadAnim)(const char* name, Frame* parent);
    void (*destroyAnim)(AnimController** anim);
    // Advances the current animation by dt with the end mode.
    int32_t (*advanceAnim)(AnimController* anim, float dt, int32_t endMode);
    // The model `name` (with its ".lwo"), or null; attached to `frame`.
    Mesh* (*loadModel)(const char* name, Frame* frame);
    void (*destroyModel)(Mesh** mesh);
};

// Installs the hooks vehicles made from now on use (copied; null removes
// them all).
void VhRaycastVehicle_SetSceneHooks(const VhVehicleSceneHooks* hooks);
// Copies the hooks installed now into *out (all null when none are), so an
// installer can change some entries and keep the others.
void VhRaycastVehicle_GetSceneHooks(VhVehicleSceneHooks* out);

// ---- The kit side ------------------------------------------------------------------

// The physics side of a vehicle (engine memory): the kit's vehicle, its
// action and skid-mark framework, the chassis and wheel bodies and the
// values the engine keeps beside them.
struct VhSdkVehicle {
    phRaycastVehicle* vehicle;
    phVehicleAction* action;       // in body collection 0 while not parked
    phVehicleFramework* framework; // speed and engine state are read through it
    uint32_t wheelCount;           // NumberOfWheels, at least 1
    uint32_t evcCount;             // NumberOfEVCs
    uint32_t gearCount;            // NumberOfGears, clamped to kVhMaxGears
    float minimumRpm, optimumRpm, maximumRpm;
    float maximumDisplayRpm; // MaximumRPM when not given
    float maxSteeringAngle;  // radians
    float fullSteeringSpeed; // metres per second
    VhBody* chassis;
    VhBody** wheels;               // wheelCount entries; null where Wheel%dP is missing
    float* viscosityFriction;      // per wheel
    float* brakeViscosityFriction; // per wheel; the viscosity friction when not given
    // The parameter blocks the kit components were built from, kept for the
    // handbrake's friction swap and for new steering limits.
    phVehicleWheelsParams* wheelParams;
    phVehicleSteeringParams* steeringParams;
    float extraPushStrength;  // N s
    float extraPushMaxSpeed;  // miles per hour
    uint8_t automaticReverse; // automatic gearbox with AutoReverse on
    uint32_t forceAutomatic;  // the builder's last argument
    uint32_t parked;          // VhRaycastVehicle_SetEnabled's state
};

inline constexpr uint32_t kVhMaxGears = 16;
// The collision group of wheel bodies.
inline constexpr uint32_t kVhWheelGroup = 8;

// Builds the bodies and kit components of the configuration `name` (a
// loaded data name, such as "Configs\Karts\Demo.cfg") into `world`: the
// chassis body at the origin facing +z, a body per wheel that follows its
// ray wheel, and the vehicle stepped by body collection 0, its wheel rays
// cast through the pick list. `unused` is not read; a non-zero
// `forceAutomatic` ignores ManualGearbox and turns AutoReverse on.
// Null, with a message naming the file and what is wrong, and nothing left
// behind, when the configuration cannot be loaded, NumberOfWheels is below
// 1, ChassisP is missing or cannot be built, or the kit refuses the vehicle.
VhSdkVehicle* VhRaycastVehicle_BuildSdkVehicle(const char* name, VhWorld* world, uint32_t unused,
                                               uint32_t forceAutomatic);
// Takes the action out of the world, deletes the kit objects, destroys the
// chassis and wheel bodies, frees the holder and clears *vehicle.
void VhRaycastVehicle_DestroySdkVehicle(VhWorld* world, VhSdkVehicle** vehicle);

// The sub-section readers of the vehicle configuration (its section already
// set), each filling one kit parameter block; a missing key leaves its
// destination as it was. Per-wheel keys are numbered from wheel 0.
// Wheel: per wheel axle, radius, width, friction, viscosity friction (also
// into the holder, with the brake viscosity friction defaulting to it), mass.
void VhRaycastVehicle_ReadWheels(ConfigNode* cfg, phVehicleWheelsParams& p, VhSdkVehicle& v);
// Chassis: mass and the coordinate-system code (0 when not given).
void VhRaycastVehicle_ReadChassis(ConfigNode* cfg, phVehicleChassisParams& p);
// Steering: the maximum angle ("deg" in the text: degrees, else radians),
// the full-angle speed ("mph": miles per hour, else metres per second) and
// the steered wheels; the two limits also into the holder.
void VhRaycastVehicle_ReadSteeringGeometry(ConfigNode* cfg, phVehicleSteeringParams& p, VhSdkVehicle& v);
// Engine: the torque curve and resistance, and into the holder the rpm
// points (MaximumDisplayRPM defaulting to MaximumRPM) and the extra push.
void VhRaycastVehicle_ReadEngineCurve(ConfigNode* cfg, phVehicleEngineParams& p, VhSdkVehicle& v);
// Transmission: shift points and ratios, gear ratios from Gear0Ratio with
// the change speeds of gear g under key number g + 1, the torque split, the
// gearbox kind and automatic reverse (on when not given; both forced by the
// holder's forceAutomatic).
void VhRaycastVehicle_ReadTransmission(ConfigNode* cfg, phVehicleTransmissionParams& p, VhSdkVehicle& v);
void VhRaycastVehicle_ReadBrakes(ConfigNode* cfg, phVehicleBrakeParams& p);
// Suspension: spring and dampers, and the geometry from the scene's axle-top
// and wheel objects (LFrontAxleTop .. RRWheel for wheels 0-3, AxleTop%d and
// Wheel%d otherwise or when those are missing), x mirrored, relative to the
// chassis body's centre of mass. False when a wheel's points are missing
// (each named on stderr; they read as the origin).
bool VhRaycastVehicle_ReadSuspension(ConfigNode* cfg, phVehicleSuspensionParams& p, LwsScene* scene,
                                     const phRigidBody& chassis);
void VhRaycastVehicle_ReadAerodynamics(ConfigNode* cfg, phVehicleAerodynamicsParams& p);
void VhRaycastVehicle_ReadSpinDamper(ConfigNode* cfg, phVehicleAngularVelocityDamperParams& p);
void VhRaycastVehicle_ReadRaycastVehicle(ConfigNode* cfg, phRaycastVehicleParams& p);
void VhRaycastVehicle_ReadFramework(ConfigNode* cfg, phVehicleFrameworkParams& p);

// ---- The vehicle -------------------------------------------------------------------

inline constexpr uint32_t kVhVehicleNameSize = 128;
inline constexpr uint32_t kVhExhaustRoom = 16;
inline constexpr uint32_t kVhEngineRoom = 4;
inline constexpr uint32_t kVhLightRoom = 8;
inline constexpr uint32_t kVhPassengerRoom = 5;
inline constexpr uint32_t kVhCameraCount = 4;
inline constexpr uint32_t kVhDamageZones = 8;
inline constexpr uint32_t kVhIncidentalRoom = 10;

// Damage zones, in index order.
enum : uint32_t {
    kVhZoneFront,
    kVhZoneRear,
    kVhZoneLeftFront,
    kVhZoneLeft,
    kVhZoneLeftRear,
    kVhZoneRightFront,
    kVhZoneRight,
    kVhZoneRightRear,
};

// A vehicle (entry of the world's vehicle pool; zeroed when taken).
struct VhRaycastVehicle {
    VhSdkVehicle* sdk;
    char name[kVhVehicleNameSize];      // Name, at most 127 characters
    char shortName[kVhVehicleNameSize]; // ShortName, Name when not given
    float turboBarFillupRate;
    Mesh** wheelVisuals;         // per wheel, from Wheel%dV
    Frame** wheelFrames;         // per wheel, under the caller's parent frame
    Mesh* chassisModel;          // ChassisV naming a ".lwo"
    AnimController* chassisAnim; // ChassisV naming anything else
    Frame* chassisFrame;         // under the vehicle frame
    Frame* frame;                // the vehicle frame, following the chassis body
    GrV3d exhaust[kVhExhaustRoom];
    uint32_t exhaustCount;
    GrV3d engine[kVhEngineRoom];
    uint32_t engineCount;
    GrV3d headLight[kVhLightRoom];
    uint32_t headLightCount;
    GrV3d tailLight[kVhLightRoom];
    uint32_t tailLightCount;
    GrV3d passenger[kVhPassengerRoom];
    GrV3d passengerForward[kVhPassengerRoom];
    GrV3d passengerUp[kVhPassengerRoom];
    uint32_t passengerCount;
    // Driver-input shaping.
    float steerLeftSpeed, steerRightSpeed, steerDecay, steerAnalogSpeed, steerAnalogCutoffSpeed;
    float accelerateSpeed, brakeSpeed, accelerateBrakeDecay;
    float absoluteMaxSpeed, displayMaxSpeed; // miles per hour
    int32_t dsMethod;
    float dsDeadZone, dsSmoothing;
    // Chase cameras.
    GrV3d cameraOffset[kVhCameraCount];
    GrV3d cameraInterestOffset[kVhCameraCount];
    float cameraLinearSpeed[kVhCameraCount];
    int32_t cameraDoPick[kVhCameraCount];
    // Damage.
    float damageNrvCutoff, damageNrvMultiplier, otherVehicleNrvCutoff, otherVehicleCollisionDamage;
    uint32_t hasDamageZones; // 1 when at least one zone scene loaded
    Frame* damageFrame;      // under the chassis frame
    LwsScene* zoneScene[kVhDamageZones];
    float zoneHealth[kVhDamageZones];
    float zoneMultiplier[kVhDamageZones];
    uint32_t incidentalCount;
    AnimController* incidental[kVhIncidentalRoom];
    int32_t incidentalActive[kVhIncidentalRoom]; // 0, 1, or 2 when not given (active)
    LwsScene* cameraScene;                       // CameraLws
};

// Builds the vehicle of the configuration `name` in `world` with its frames
// under `parent` (which must stay at the identity: the vehicle frame takes
// the chassis body's world pose). `unused` and `forceAutomatic` go to
// VhRaycastVehicle_BuildSdkVehicle. Null, with a message, when the kit side
// cannot be built; the caller leaves the racer out.
VhRaycastVehicle* VhRaycastVehicle_Create(VhWorld* world, const char* name, Frame* parent, uint32_t unused,
                                          uint32_t forceAutomatic);
// Releases everything the vehicle holds, returns the record to the pool and
// clears *vehicle.
void VhRaycastVehicle_Destroy(VhWorld* world, VhRaycastVehicle** vehicle);
uint32_t VhRaycastVehicle_GetRecordSize();

// One frame of driver input: steering -1..1, accelerator -1..1 (negative
// drives, positive brakes, and reverses with automatic reverse), hold (the
// handbrake: brings a crawling vehicle to a stop and swaps in the brake
// viscosity frictions of the first four wheels) and the reverse request.
// Returns the reverse request as stored (cleared while holding).
int32_t VhRaycastVehicle_ApplyDriverInput(VhRaycastVehicle* vehicle, float steering, float accelerator, int32_t hold,
                                          int32_t reverse);
// State 1 parks the vehicle (out of the simulation, bodies held still); any
// other state drives again. Nothing when the state is the one stored.
void VhRaycastVehicle_SetEnabled(VhWorld* world, VhRaycastVehicle* vehicle, uint32_t state);
// Non-zero values replace the maximum steering angle (radians) and the
// speed up to which it applies (metres per second).
void VhRaycastVehicle_SetSteeringLimits(VhRaycastVehicle* vehicle, float maxAngle, float fullAngleSpeed);

// ---- Getters -----------------------------------------------------------------------

VhBody* VhRaycastVehicle_GetChassisBody(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSpeedMph(const VhRaycastVehicle* vehicle);
// Wheel i (below the wheel count): in contact, where, the surface normal
// there, the skid energy of its axle. 0 and untouched outputs otherwise.
int32_t VhRaycastVehicle_IsWheelInContact(const VhRaycastVehicle* vehicle, uint32_t i);
void VhRaycastVehicle_GetWheelContactPoint(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* out);
void VhRaycastVehicle_GetWheelContactNormal(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* out);
float VhRaycastVehicle_GetWheelSkid(const VhRaycastVehicle* vehicle, uint32_t i);
float VhRaycastVehicle_GetMaxSteeringAngle(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetFullSteeringSpeed(const VhRaycastVehicle* vehicle);
// The engine's rpm.
float VhRaycastVehicle_GetEngineValue(const VhRaycastVehicle* vehicle);
// The current gear counted from 1.
int32_t VhRaycastVehicle_GetGearNumber(const VhRaycastVehicle* vehicle);
int32_t VhRaycastVehicle_GetGearCount(const VhRaycastVehicle* vehicle);
// A manual gearbox (ManualGearbox, not forced automatic) goes one gear up
// (`step` > 0) or down (< 0), from the top gear down through the first to
// reverse; the engine drives nothing through the clutch delay after. 1 when
// the gear changed; 0 at either end, for an automatic box or step 0.
int32_t VhRaycastVehicle_ShiftGear(VhRaycastVehicle* vehicle, int32_t step);
// 1 while the transmission is in reverse.
int32_t VhRaycastVehicle_GetTransmissionFlag(const VhRaycastVehicle* vehicle);
Frame* VhRaycastVehicle_GetFrame(const VhRaycastVehicle* vehicle);
Frame* VhRaycastVehicle_GetChassisFrame(const VhRaycastVehicle* vehicle);
Frame* VhRaycastVehicle_GetWheelFrame(const VhRaycastVehicle* vehicle, uint32_t i);
Mesh* VhRaycastVehicle_GetWheelVisual(const VhRaycastVehicle* vehicle, uint32_t i);
AnimController* VhRaycastVehicle_GetChassisAnim(const VhRaycastVehicle* vehicle);
uint32_t VhRaycastVehicle_GetWheelCount(const VhRaycastVehicle* vehicle);
// Points in the chassis frame; null past the count.
const GrV3d* VhRaycastVehicle_GetExhaustPoint(const VhRaycastVehicle* vehicle, uint32_t i);
uint32_t VhRaycastVehicle_GetExhaustCount(const VhRaycastVehicle* vehicle);
const GrV3d* VhRaycastVehicle_GetEnginePoint(const VhRaycastVehicle* vehicle, uint32_t i);
uint32_t VhRaycastVehicle_GetEngineCount(const VhRaycastVehicle* vehicle);
const GrV3d* VhRaycastVehicle_GetHeadLightPoint(const VhRaycastVehicle* vehicle, uint32_t i);
uint32_t VhRaycastVehicle_GetHeadLightCount(const VhRaycastVehicle* vehicle);
const GrV3d* VhRaycastVehicle_GetTailLightPoint(const VhRaycastVehicle* vehicle, uint32_t i);
uint32_t VhRaycastVehicle_GetTailLightCount(const VhRaycastVehicle* vehicle);
// Copies seat i's position (when `position` is given) and its forward and up
// directions (only when both are given).
void VhRaycastVehicle_GetPassengerPoint(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* position, GrV3d* forward,
                                        GrV3d* up);
uint32_t VhRaycastVehicle_GetPassengerCount(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSteerLeftSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSteerRightSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSteerAnalogSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSteerAnalogCutoffSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetSteerDecay(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetAccelerateSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetBrakeSpeed(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetAccelerateBrakeDecay(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetAbsoluteMaxSpeed(const VhRaycastVehicle* vehicle);
const char* VhRaycastVehicle_GetName(const VhRaycastVehicle* vehicle);
const char* VhRaycastVehicle_GetShortName(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetDamageNRVCutoff(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetDamageNRVMultiplier(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetOtherVehicleNRVCutoff(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetOtherVehicleCollisionDamage(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetTurboBarFillupRate(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetMinimumRPM(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetOptimumRPM(const VhRaycastVehicle* vehicle);
float VhRaycastVehicle_GetMaximumDisplayRPM(const VhRaycastVehicle* vehicle);

// ---- Damage and animation ----------------------------------------------------------

// The zone a hit at world point `hit` falls in, seen from the vehicle
// frame: front, rear and the three zones down each side (a hit at the
// frame's own position counts as front).
uint32_t VhRaycastVehicle_GetHitZone(const VhRaycastVehicle* vehicle, const GrV3d* hit);
// Damage `amount` times the zone's multiplier; it lowers the zone's health
// and moves its scene to key 0 (above 90), 1 (above 40) or 2 when the zone
// has a scene. A vehicle without zone scenes, or a null hit, returns
// `amount` unchanged.
float VhRaycastVehicle_ApplyZoneDamage(VhRaycastVehicle* vehicle, const GrV3d* hit, float amount);
// Every zone's health up by `amount` (at most 100), scenes keyed as above.
void VhRaycastVehicle_RepairDamage(VhRaycastVehicle* vehicle, float amount);
// State 0, 1 or 2 caps every zone's health at 100, 90 or 40 and shows key
// `state` in every zone scene; other states change nothing.
void VhRaycastVehicle_SetDamageState(VhRaycastVehicle* vehicle, uint32_t state);
// For each zone with a scene, a new instance of it under `parent`; null for
// the others.
void VhRaycastVehicle_GetZoneSceneCopies(const VhRaycastVehicle* vehicle, LwsScene* out[kVhDamageZones], Frame* parent);
// Advances every active incidental animation by dt.
void VhRaycastVehicle_UpdateIncidentalAnims(VhRaycastVehicle* vehicle, float dt);
// Camera 0 of the CameraLws scene into *frame and *fieldOfView (either may
// be null); the scene, or null when there is no such camera.
LwsScene* VhRaycastVehicle_GetCameraLwsCamera(const VhRaycastVehicle* vehicle, Frame** frame, float* fieldOfView);
