/*
 * Turns a vehicle configuration into a drivable raycast vehicle, then steers, shifts, parks,
 * damages and queries it. VhRaycastVehicle_Create first has VhRaycastVehicle_BuildSdkVehicle make
 * the physics half (bodies, kit components, framework, action), then loads the configuration again
 * for the visual half (frames, visuals, cameras, damage scenes) and links bodies to frames. The
 * configuration readers work on the selected sub-section and leave a destination alone when its
 * key is missing, so defaults are set beforehand. Scenes, models and animations are reached
 * through one shared hook table, which has to be installed before a vehicle can find its wheel
 * points. Destruction takes the visual half down before the physics half.
 */
#include "engine/physics/vhraycastvehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

namespace {

constexpr const char* kGroup = "VHRaycastVehicle";
// One turn over 360 degrees, times two pi: 90 degrees come out as about 1.5708 radians.
constexpr float kDegreesToRadians = 0.0027777778f * 6.2831855f;
// 60 mph come out as about 26.82 m/s; the way back is the constant below.
constexpr float kMphToMetresPerSecond = 0.44702727f;
constexpr float kMetresPerSecondToMph = 2.2369974f;
// Used when the configuration has no ChassisMass.
constexpr float kDefaultChassisMass = 100.0f;
constexpr float kWheelBodyMass = 1.0f;
// A larger NumberOfWheels is taken for a damaged file rather than allocated.
constexpr int32_t kMaxWheels = 16;
constexpr uint32_t kScenePointFlags = 16;
constexpr uint32_t kZoneSceneFlags = 2;
// The steering response of the driver input: linear with slope 0.5 up to
// 0.7, no dead zone.
constexpr float kSteeringKnee = 0.7f;
constexpr float kSteeringSlope = 0.5f;
constexpr float kSteeringDeadZone = 0.0f;
// The handbrake brings a vehicle slower than this (m/s) to a dead stop.
constexpr float kHoldStopSpeed = 0.25f;
// Only the first four wheels swap frictions under the handbrake and give
// the extra push.
constexpr uint32_t kHandbrakeWheels = 4;
// Every zone starts at this health, and repairs stop at it.
constexpr float kFullHealth = 100.0f;
// Compared with components of a unit vector, so a hit counts as lying ahead, behind or to a side
// once it is about 17.5 degrees off the dividing plane (the arcsine of 0.3).
constexpr float kZoneAxisLimit = 0.3f;
constexpr int32_t kAnimEndMode = 3;

// One table for all vehicles. Whatever a vehicle loaded through it is also released through it, so
// exchanging the hooks while vehicles exist hands their scenes and models to the new destroy
// entries.
VhVehicleSceneHooks g_hooks = {};

// ---- Scene hooks, each doing nothing without its entry --------------------------------

LwsScene* LoadScene(const char* name, Frame* parent, uint32_t flags)
{
    // An empty name counts as no name, so a key that is present without a value loads nothing.
    return g_hooks.loadScene && name && name[0] ? g_hooks.loadScene(name, parent, flags) : nullptr;
}
// Clears the caller's pointer even when no destroy hook is installed, so a second call on the same
// pointer does nothing.
void DestroyScene(LwsScene** scene)
{
    if (*scene && g_hooks.destroyScene) g_hooks.destroyScene(scene);
    *scene = nullptr;
}
Frame* FindObject(LwsScene* scene, const char* base, int32_t number)
{
    // A null scene simply finds nothing, so the point readers need no check of their own when the
    // points scene did not load.
    return scene && g_hooks.findObjectNumbered ? g_hooks.findObjectNumbered(scene, base, number) : nullptr;
}
// The damage functions call this for all zones; those without a scene drop out here.
void SetSceneKey(LwsScene* scene, uint32_t key)
{
    if (scene && g_hooks.setSceneTimeToKey) g_hooks.setSceneTimeToKey(scene, key);
}
AnimController* LoadAnim(const char* name, Frame* parent)
{
    // The same rule as for scenes: a missing hook, name or text gives null, and callers decide
    // whether that is a failure.
    return g_hooks.loadAnim && name && name[0] ? g_hooks.loadAnim(name, parent) : nullptr;
}
// Leaves the pointer null in every case, like DestroyScene.
void DestroyAnim(AnimController** anim)
{
    if (*anim && g_hooks.destroyAnim) g_hooks.destroyAnim(anim);
    *anim = nullptr;
}
Mesh* LoadModel(const char* name, Frame* frame)
{
    return g_hooks.loadModel && name && name[0] ? g_hooks.loadModel(name, frame) : nullptr;
}
void DestroyModel(Mesh** mesh)
{
    if (*mesh && g_hooks.destroyModel) g_hooks.destroyModel(mesh);
    *mesh = nullptr;
}

// A scene loaded for its points only, under a frame of its own.
struct PointScene {
    // Parent of the scene, made for it alone and owned by this struct.
    Frame* frame = nullptr;
    // Stays null when the hook is missing or the scene does not load; the frame may exist all the
    // same.
    LwsScene* scene = nullptr;
};
// Reads VehicleLws from whichever sub-section is selected, so the caller must have selected
// General: ReadCounts leaves it selected, and VhRaycastVehicle_Create selects it just before the
// call.
PointScene LoadPointScene(ConfigNode* cfg)
{
    PointScene s;
    char name[CONFIG_NAME_SIZE];
    // Without the key both members stay null and no frame is made.
    if (!Config_GetString(cfg, "VehicleLws", name, sizeof name)) return s;
    s.frame = Frame_Create(nullptr);
    s.scene = LoadScene(name, s.frame, kScenePointFlags);
    return s;
}
void DestroyPointScene(PointScene& s)
{
    // The scene goes first because it was loaded under the frame.
    DestroyScene(&s.scene);
    Frame_Destroy(&s.frame);
}

// ---- Configuration readers ------------------------------------------------------------

struct FloatKey {
    // The key is looked up in the selected sub-section.
    const char* key;
    // Holds the default on entry and the configured value afterwards.
    float* out;
};
// Each present key into its destination; missing ones leave theirs.
void ReadFloats(ConfigNode* cfg, std::initializer_list<FloatKey> keys)
{
    for (const FloatKey& k : keys) Config_GetFloat(cfg, k.key, k.out);
}

// A key numbered from a format with one %d ("Wheel%dRadius", "Gear%dRatio").
const char* NumberedKey(char (&key)[64], const char* format, uint32_t i)
{
    // The text lives in the caller's buffer, so the returned pointer is good only until the buffer
    // is used for the next key. "Wheel%dRadius" with 2 gives "Wheel2Radius"; a key longer than 63
    // characters would be cut.
    std::snprintf(key, sizeof key, format, int(i));
    return key;
}

// One family of per-wheel keys and the array it fills.
struct WheelFloatKey {
    const char* format; // "Wheel%dRadius"
    // Must hold at least as many elements as the wheel count passed to ReadWheelFloats.
    phVehicleArray<float>* out;
};
void ReadWheelFloats(ConfigNode* cfg, uint32_t wheels, std::initializer_list<WheelFloatKey> keys)
{
    char key[64];
    for (const WheelFloatKey& k : keys)
        for (uint32_t i = 0; i < wheels; ++i) Config_GetFloat(cfg, NumberedKey(key, k.format, i), &(*k.out)[i]);
}

// A per-wheel integer stored in one byte; missing ones leave theirs.
void ReadWheelBytes(ConfigNode* cfg, uint32_t wheels, const char* format, phVehicleArray<uint8_t>& out)
{
    char key[64];
    for (uint32_t i = 0; i < wheels; ++i) {
        // The reader writes a 32-bit integer, so the byte is widened first and narrowed again on
        // success. Only the low eight bits survive: 256 would be stored as 0.
        int32_t value = out[i];
        if (Config_GetInt(cfg, NumberedKey(key, format, i), &value)) out[i] = uint8_t(value);
    }
}

// A number whose text may carry a unit: `unit` anywhere in it multiplies the
// number by `scale`. Missing: `out` is left.
void ReadWithUnit(ConfigNode* cfg, const char* key, const char* unit, float scale, float* out)
{
    // The number and the text are fetched separately, since the unit is only visible in the text.
    // With "deg" a value of 30 becomes about 0.5236 radians, while a plain 0.5 is taken as radians
    // already. The search for the unit is case-sensitive.
    float value;
    if (!Config_GetFloat(cfg, key, &value)) return;
    const char* text = Config_GetValue(cfg, key);
    *out = text && std::strstr(text, unit) ? value * scale : value;
}

} // namespace

// Fills the kit's wheel parameters and the two friction tables that the handbrake swaps between.
// The tables in `v` must already be allocated for p.wheelCount wheels.
void VhRaycastVehicle_ReadWheels(ConfigNode* cfg, phVehicleWheelsParams& p, VhSdkVehicle& v)
{
    Config_SetSubSection(cfg, "Wheel");
    const uint32_t n = p.wheelCount;
    char key[64];
    for (uint32_t i = 0; i < n; ++i) {
        // Goes through a signed copy because the reader writes int32_t; starting from the present
        // axle keeps it when the key is missing.
        int32_t axle = int32_t(p.axle[i]);
        if (Config_GetInt(cfg, NumberedKey(key, "Wheel%dAttachedToAxle", i), &axle)) p.axle[i] = uint32_t(axle);
    }
    ReadWheelFloats(cfg, n,
                    {{"Wheel%dRadius", &p.radius},
                     {"Wheel%dWidth", &p.width},
                     {"Wheel%dFriction", &p.friction},
                     {"Wheel%dViscosityFriction", &p.viscosityFriction}});
    // Must follow the reading of the ordinary frictions: the brake friction starts as a copy of
    // them, so a wheel without a brake key keeps the same grip when the handbrake is pulled.
    for (uint32_t i = 0; i < n; ++i) {
        v.viscosityFriction[i] = p.viscosityFriction[i];
        v.brakeViscosityFriction[i] = p.viscosityFriction[i];
        Config_GetFloat(cfg, NumberedKey(key, "Wheel%dBrakeViscosityFriction", i), &v.brakeViscosityFriction[i]);
    }
    ReadWheelFloats(cfg, n, {{"Wheel%dMass", &p.mass}});
}

void VhRaycastVehicle_ReadChassis(ConfigNode* cfg, phVehicleChassisParams& p)
{
    Config_SetSubSection(cfg, "Chassis");
    Config_GetFloat(cfg, "Mass", &p.mass);
    // Without the key the chassis axes are those of code 0.
    int32_t code = 0;
    // The code is passed to the kit as it stands, with no check of its range here.
    Config_GetInt(cfg, "CoordinateSystem", &code);
    p.coordinateSystem = uint32_t(code);
}

// Angle and speed end up in radians and metres per second whichever unit the configuration uses.
// They are stored twice: in the kit's parameters, and in `v` for the getters and
// VhRaycastVehicle_SetSteeringLimits.
void VhRaycastVehicle_ReadSteeringGeometry(ConfigNode* cfg, phVehicleSteeringParams& p, VhSdkVehicle& v)
{
    Config_SetSubSection(cfg, "Steering");
    ReadWithUnit(cfg, "MaxSteeringAngle", "deg", kDegreesToRadians, &p.maxSteeringAngle);
    ReadWithUnit(cfg, "MaxSpeedFullSteeringAngle", "mph", kMphToMetresPerSecond, &p.maxSpeedFullSteering);
    v.maxSteeringAngle = p.maxSteeringAngle;
    v.fullSteeringSpeed = p.maxSpeedFullSteering;
    ReadWheelBytes(cfg, p.wheelCount, "Wheel%dDoesSteer", p.doesSteer);
}

// Most keys go to the kit's engine alone; the extra push and the speeds of the rev counter are
// kept in `v`, where the driver input and the getters read them.
void VhRaycastVehicle_ReadEngineCurve(ConfigNode* cfg, phVehicleEngineParams& p, VhSdkVehicle& v)
{
    Config_SetSubSection(cfg, "Engine");
    ReadFloats(cfg, {{"MinimumRPM", &p.minimumRpm},
                     {"OptimumRPM", &p.optimumRpm},
                     {"MaximumRPM", &p.maximumRpm},
                     {"Torque", &p.torque},
                     {"TorqueMinimumRPM", &p.torqueFactorMinimumRpm},
                     {"TorqueMaximumRPM", &p.torqueFactorMaximumRpm},
                     {"ResistanceFactorMinimumRPM", &p.resistanceFactorMinimumRpm},
                     {"ResistanceFactorOptimumRPM", &p.resistanceFactorOptimumRpm},
                     {"ResistanceFactorMaximumRPM", &p.resistanceFactorMaximumRpm},
                     {"ClutchSlipRPM", &p.clutchSlipRpm},
                     {"ExtraPushStrength", &v.extraPushStrength},
                     {"ExtraPushMaxSpeed", &v.extraPushMaxSpeed}});
    v.minimumRpm = p.minimumRpm;
    v.optimumRpm = p.optimumRpm;
    v.maximumRpm = p.maximumRpm;
    // Set before its key is read, so a configuration without MaximumDisplayRPM shows the engine's
    // real maximum.
    v.maximumDisplayRpm = p.maximumRpm;
    Config_GetFloat(cfg, "MaximumDisplayRPM", &v.maximumDisplayRpm);
}

// Besides filling the kit's parameters this settles v.automaticReverse, which BuildKit later
// passes to the driver input. It must therefore run before the driver input is made.
void VhRaycastVehicle_ReadTransmission(ConfigNode* cfg, phVehicleTransmissionParams& p, VhSdkVehicle& v)
{
    Config_SetSubSection(cfg, "Transmission");
    ReadFloats(cfg, {{"DownShiftRPM", &p.downShiftRpm},
                     {"UpShiftRPM", &p.upShiftRpm},
                     {"PrimaryTransmissionRatio", &p.primaryRatio},
                     {"ClutchDelayTime", &p.clutchDelayTime},
                     {"ReverseGearRatio", &p.reverseRatio}});
    int32_t manual = int32_t(p.manualGearbox);
    Config_GetBool(cfg, "ManualGearbox", &manual);
    int32_t autoReverse = Config_GetBoolTri(cfg, "AutoReverse");
    // The reader has a third result, 2, which counts as yes here, so automatic reverse is switched
    // off only by a result of 0.
    autoReverse = autoReverse == 2 ? 1 : autoReverse;
    // The caller's wish beats the configuration: a box configured as manual becomes automatic, and
    // reverses by itself.
    if (v.forceAutomatic) {
        manual = 0;
        autoReverse = 1;
    }
    p.manualGearbox = manual ? 1 : 0;
    // A manual box gets no automatic reverse, whatever AutoReverse says: manual 1 with autoReverse
    // 1 gives 0, manual 0 with autoReverse 1 gives 1.
    v.automaticReverse = !manual && autoReverse ? 1 : 0;

    // Gear g's ratio is Gear<g>Ratio; its change speeds are numbered from 1.
    char key[64];
    // The first round reads Gear0Ratio together with ChangupSpeed1 and ChangdownSpeed1. The
    // spelling of these keys is what the lookup uses, so correcting it here would lose the values.
    // The arrays were sized from the same gear count, which ReadCounts limits.
    for (uint32_t g = 0; g < p.gearCount; ++g) {
        Config_GetFloat(cfg, NumberedKey(key, "Gear%dRatio", g), &p.gearRatio[g]);
        Config_GetFloat(cfg, NumberedKey(key, "ChangupSpeed%d", g + 1), &p.changeUpSpeed[g]);
        Config_GetFloat(cfg, NumberedKey(key, "ChangdownSpeed%d", g + 1), &p.changeDownSpeed[g]);
    }
    ReadWheelFloats(cfg, p.wheelCount, {{"Wheel%dTorqueRatio", &p.wheelTorqueRatio}});
}

// Torque, pedal threshold and time are read for each wheel, as is the flag that ties a wheel to
// the handbrake; nothing is kept in the vehicle record.
void VhRaycastVehicle_ReadBrakes(ConfigNode* cfg, phVehicleBrakeParams& p)
{
    Config_SetSubSection(cfg, "Brake");
    ReadWheelFloats(cfg, p.wheelCount,
                    {{"Wheel%dMaxBrakingTorque", &p.maxBrakingTorque},
                     {"Wheel%dMinPedalInput", &p.minPedalInput},
                     {"Wheel%dMinimumTime", &p.minimumTime}});
    ReadWheelBytes(cfg, p.wheelCount, "Wheel%dIsConnectedToHandbrake", p.connectedToHandbrake);
}

namespace {

// The local position of scene object "<base>_00"; false when missing.
bool ScenePoint(LwsScene* scene, const char* base, GrV3d* out)
{
    // Asks for number 0 of the base name; `out` is not written when the object is missing.
    Frame* frame = FindObject(scene, base, 0);
    if (!frame) return false;
    Frame_GetPosition(frame, out);
    return true;
}

// Wheel i's scene point: the named object for the first four wheels, else
// (and when that is missing) the numbered one.
bool WheelPoint(LwsScene* scene, uint32_t i, const char* const (&named)[4], const char* numbered, GrV3d* out,
                char (&used)[64])
{
    // `used` is written only when the numbered name is tried, so it is meaningful to the caller
    // after a false result, when it names the object looked for last. Wheel 0 without
    // "LFrontAxleTop" falls back to "AxleTop0"; wheel 5 goes straight to "AxleTop5".
    if (i < 4 && ScenePoint(scene, named[i], out)) return true;
    std::snprintf(used, sizeof used, numbered, int(i));
    return ScenePoint(scene, used, out);
}

} // namespace

// Derives each wheel's mounting point, direction and rest length from two scene points: the top of
// the suspension and the wheel itself. The chassis must already have its final centre of mass,
// because the points are stored relative to it.
bool VhRaycastVehicle_ReadSuspension(ConfigNode* cfg, phVehicleSuspensionParams& p, LwsScene* scene,
                                     const phRigidBody& chassis)
{
    // A missing point clears this but does not end the loop, so one run reports every missing
    // point. The caller must not build a vehicle from the result when it is false.
    bool whole = true;
    Config_SetSubSection(cfg, "Suspension");
    ReadWheelFloats(cfg, p.wheelCount,
                    {{"Wheel%dStrength", &p.strength},
                     {"Wheel%dDampingCompression", &p.dampingCompression},
                     {"Wheel%dDampingRelaxation", &p.dampingRelaxation}});
    static const char* const kTops[4] = {"LFrontAxleTop", "RFrontAxleTop", "LRearAxleTop", "RRearAxleTop"};
    static const char* const kWheels[4] = {"LFWheel", "RFWheel", "LRWheel", "RRWheel"};
    // The scene's x runs the other way; points become relative to the
    // chassis body's centre of mass.
    const phVector4& c = chassis.centreOfMassOffset;
    for (uint32_t i = 0; i < p.wheelCount; ++i) {
        // Zeroed so that the arithmetic below is defined even when a point is missing.
        GrV3d top{}, wheel{};
        char name[64];
        if (!WheelPoint(scene, i, kTops, "AxleTop%d", &top, name)) {
            std::fprintf(stderr, "%s: wheel %u has no suspension top (scene object %s_00)\n", __func__, i, name);
            whole = false;
        }
        if (!WheelPoint(scene, i, kWheels, "Wheel%d", &wheel, name)) {
            std::fprintf(stderr, "%s: wheel %u has no wheel point (scene object %s_00)\n", __func__, i, name);
            whole = false;
        }
        // With the centre of mass at zero, a top at (-0.8, 0.5, 1.2) and a wheel at (-0.8, 0.2,
        // 1.2) become (0.8, 0.5, 1.2) and (0.8, 0.2, 1.2). The difference (0, -0.3, 0) gives a
        // direction of (0, -1, 0) and a rest length of 0.3.
        const phVector4 t{-top.x - c.x, top.y - c.y, top.z - c.z};
        const phVector4 w{-wheel.x - c.x, wheel.y - c.y, wheel.z - c.z};
        phVector4 direction = w - t;
        const float length = phLength(direction);
        // Points that coincide would divide by zero; they keep a zero direction and a rest length
        // of 0.
        if (length != 0.0f) direction = direction * (1.0f / length);
        p.hardpoint[i] = t;
        p.direction[i] = direction;
        p.restLength[i] = length;
    }
    return whole;
}

// The extra gravity has one key per axis, so a configuration may set a single component and leave
// the others at the kit's defaults.
void VhRaycastVehicle_ReadAerodynamics(ConfigNode* cfg, phVehicleAerodynamicsParams& p)
{
    Config_SetSubSection(cfg, "Aerodynamics");
    ReadFloats(cfg, {{"AirDensity", &p.airDensity},
                     {"FrontalArea", &p.frontalArea},
                     {"DragCoefficient", &p.dragCoefficient},
                     {"LiftCoefficient", &p.liftCoefficient},
                     {"ExtraGravityX", &p.extraGravity.x},
                     {"ExtraGravityY", &p.extraGravity.y},
                     {"ExtraGravityZ", &p.extraGravity.z}});
}

void VhRaycastVehicle_ReadSpinDamper(ConfigNode* cfg, phVehicleAngularVelocityDamperParams& p)
{
    Config_SetSubSection(cfg, "AngularVelocityDamper");
    ReadFloats(cfg, {{"NormalSpinDamping", &p.normalSpinDamping},
                     {"CollisionSpinDamping", &p.collisionSpinDamping},
                     {"CollisionThreshold", &p.collisionThreshold}});
}

// Writes straight into the description the kit is built from, beside the component pointers that
// BuildKit puts there.
void VhRaycastVehicle_ReadRaycastVehicle(ConfigNode* cfg, phRaycastVehicleParams& p)
{
    Config_SetSubSection(cfg, "RaycastVehicle");
    ReadFloats(cfg, {{"FrictionEqualiser", &p.frictionEqualiser},
                     {"RollFactorTorque", &p.rollFactorTorque},
                     {"PitchFactorTorque", &p.pitchFactorTorque},
                     {"YawFactorTorque", &p.yawFactorTorque},
                     {"ExtraTorqueFactor", &p.extraTorqueFactor},
                     {"ExtraAngularImpulseFactor", &p.extraAngularImpulseFactor},
                     {"YawInertia", &p.yawInertia},
                     {"RollInertia", &p.rollInertia},
                     {"PitchInertia", &p.pitchInertia}});
}

void VhRaycastVehicle_ReadFramework(ConfigNode* cfg, phVehicleFrameworkParams& p)
{
    Config_SetSubSection(cfg, "Framework");
    int32_t points = int32_t(p.skidPointCount);
    // Clamped before it becomes unsigned: -1 would otherwise turn into 4294967295 points.
    if (Config_GetInt(cfg, "NumberOfSkidPoints", &points)) p.skidPointCount = uint32_t(std::max(points, 0));
    ReadFloats(cfg, {{"MinimumSkidmarkEnergy", &p.minimumSkidEnergy}, {"MaximumSkidmarkEnergy", &p.maximumSkidEnergy}});
}

// ---- Scene hooks --------------------------------------------------------------------------

void VhRaycastVehicle_SetSceneHooks(const VhVehicleSceneHooks* hooks)
{
    // The table is copied, so the caller's struct need not outlive the call. Null removes all
    // hooks, after which nothing more is loaded or drawn through them.
    g_hooks = hooks ? *hooks : VhVehicleSceneHooks{};
}

void VhRaycastVehicle_GetSceneHooks(VhVehicleSceneHooks* out)
{
    if (out) *out = g_hooks;
}

// ---- The kit side ---------------------------------------------------------------------------

namespace {

// Everything the kit takes over when the vehicle is built; deleted here
// when it refuses them.
struct KitParts {
    // Owns what its component pointers refer to until the kit accepts them. The wheel and steering
    // parameter blocks are not among them: those belong to the vehicle record.
    phRaycastVehicleParams d;
    // Kept apart from the description, which refers to it only through an array local to BuildKit.
    phVehicleExtraComponent* damper = nullptr;

    // Works on a partly filled set, since deleting null does nothing, and resets the pointers so
    // that a second call deletes nothing twice.
    void Release()
    {
        delete d.chassis;
        delete d.wheels;
        delete d.driverInput;
        delete d.steering;
        delete d.engine;
        delete d.transmission;
        delete d.brake;
        delete d.aerodynamics;
        delete d.suspension;
        delete damper;
        d = phRaycastVehicleParams{};
        damper = nullptr;
    }
};

// The chassis body of ChassisP (null when missing or not buildable).
VhBody* BuildChassis(ConfigNode* cfg, VhWorld* world)
{
    // All the chassis keys are read from the selected sub-section, which is still General from
    // ReadCounts.
    char model[CONFIG_NAME_SIZE];
    if (!Config_GetString(cfg, "ChassisP", model, sizeof model)) return nullptr;
    float mass = kDefaultChassisMass;
    Config_GetFloat(cfg, "ChassisMass", &mass);
    // Only a result of 0 selects the triangle mesh; any other result of the reader, its third one
    // included, gives a convex hull.
    const int32_t convex = Config_GetBoolTri(cfg, "ChassisConvex") != 0;
    VhBody* chassis = VhBody_CreateMeshUnscaled(model, world, mass, convex ? kVhMeshModeHull : kVhMeshModeTriangles);
    if (!chassis) return nullptr;
    float offset[3];
    // Done before the suspension is read, which subtracts the body's centre of mass offset from
    // every wheel point.
    if (Config_GetVector3(cfg, "ChassisCOMOffset", offset)) {
        const GrV3d delta{offset[0], offset[1], offset[2]};
        VhBody_ShiftCentreOfMass(chassis, &delta);
    }
    float value;
    // Friction and restitution are touched only when configured; otherwise the body keeps what it
    // was created with.
    if (Config_GetFloat(cfg, "ChassisFriction", &value)) VhBody_SetFriction(chassis, value);
    if (Config_GetFloat(cfg, "ChassisRestitution", &value)) VhBody_SetRestitution(chassis, value);
    const GrV3d origin{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    // The body enters the world at the origin, facing +z with +y up; placing it on the track is
    // left to the caller.
    VhWorld_AddBody(world, chassis, &origin, &forward, &up);
    return chassis;
}

// Wheel bodies follow their ray wheels: synchronised, never in the world.
void BuildWheelBodies(ConfigNode* cfg, VhWorld* world, VhSdkVehicle& v)
{
    char key[64], model[CONFIG_NAME_SIZE];
    for (uint32_t i = 0; i < v.wheelCount; ++i) {
        // A wheel without a model, or whose body cannot be made, keeps a null entry in v.wheels.
        // Code that uses the table has to allow for that.
        if (!Config_GetString(cfg, NumberedKey(key, "Wheel%dP", i), model, sizeof model)) continue;
        VhBody* wheel = VhBody_CreateMeshUnscaled(model, world, kWheelBodyMass, kVhMeshModeHull);
        if (!wheel) continue;
        // Groups are counted from 1 and the mask has one bit for each: group 3 would give 1 << 2,
        // which is 4.
        VhBody_SetCollisionGroup(wheel, 1u << (kVhWheelGroup - 1));
        VhWorld_SetBodySynchronised(world, wheel, 1);
        v.wheels[i] = wheel;
    }
}

// Fills the kit description from the configuration and builds the vehicle,
// its framework and action; the kit's reason (and nothing of the kit left)
// when it refuses them.
const char* BuildKit(ConfigNode* cfg, VhWorld* world, VhSdkVehicle& v, LwsScene* scene)
{
    // The wheel bodies and the chassis must exist by now, since the description takes their rigid
    // bodies. Parameter blocks that are needed after the build live in `v`; the others are locals
    // that end with this function.
    const uint32_t n = v.wheelCount;
    KitParts parts;
    phRaycastVehicleParams& d = parts.d;

    // Owned by the vehicle record rather than by `parts`, because ApplyWheelFrictions edits this
    // block and applies it again while driving. If the build fails,
    // VhRaycastVehicle_DestroySdkVehicle deletes it.
    v.wheelParams = phNew<phVehicleWheelsParams>(MEMCLASS_VEHICLE, n);
    VhRaycastVehicle_ReadWheels(cfg, *v.wheelParams, v);
    for (uint32_t i = 0; i < n; ++i) v.wheelParams->body[i] = v.wheels[i] ? v.wheels[i]->body : nullptr;
    d.wheels = phNew<phVehicleWheels>(MEMCLASS_VEHICLE, *v.wheelParams);

    phVehicleChassisParams chassis;
    VhRaycastVehicle_ReadChassis(cfg, chassis);
    d.chassis = phNew<phVehicleChassis>(MEMCLASS_VEHICLE, chassis);

    // Kept in the vehicle record for the same reason: VhRaycastVehicle_SetSteeringLimits changes
    // it later.
    v.steeringParams = phNew<phVehicleSteeringParams>(MEMCLASS_VEHICLE, n);
    VhRaycastVehicle_ReadSteeringGeometry(cfg, *v.steeringParams, v);
    d.steering = phNew<phVehicleSteering>(MEMCLASS_VEHICLE, *v.steeringParams);

    phVehicleEngineParams engine;
    VhRaycastVehicle_ReadEngineCurve(cfg, engine, v);
    d.engine = phNew<phVehicleEngine>(MEMCLASS_VEHICLE, engine);

    // Sized by wheels and gears; ReadTransmission takes its loop limits from the counts given
    // here.
    phVehicleTransmissionParams transmission(n, v.gearCount);
    VhRaycastVehicle_ReadTransmission(cfg, transmission, v);
    d.transmission = phNew<phVehicleTransmission>(MEMCLASS_VEHICLE, transmission);

    phVehicleBrakeParams brake(n);
    VhRaycastVehicle_ReadBrakes(cfg, brake);
    d.brake = phNew<phVehicleBrake>(MEMCLASS_VEHICLE, brake);

    phVehicleSuspensionParams suspension(n);
    // A wheel whose points the scene lacks (a cut or damaged points scene)
    // would hang from the chassis's centre: no such vehicle is built.
    const bool pointsWhole = VhRaycastVehicle_ReadSuspension(cfg, suspension, scene, *v.chassis->body);
    d.suspension = phNew<phVehicleSuspension>(MEMCLASS_VEHICLE, suspension);

    phVehicleAerodynamicsParams air;
    VhRaycastVehicle_ReadAerodynamics(cfg, air);
    d.aerodynamics = phNew<phVehicleAerodynamics>(MEMCLASS_VEHICLE, air);

    phVehicleAngularVelocityDamperParams damper;
    VhRaycastVehicle_ReadSpinDamper(cfg, damper);
    parts.damper = phNew<phVehicleAngularVelocityDamper>(MEMCLASS_VEHICLE, damper);

    VhRaycastVehicle_ReadRaycastVehicle(cfg, d);
    phVehicleDriverInputParams input;
    input.kneePoint = kSteeringKnee;
    input.slope = kSteeringSlope;
    input.deadZone = kSteeringDeadZone;
    // Settled by ReadTransmission above, so this block cannot move in front of it.
    input.automaticReverse = v.automaticReverse;
    d.driverInput = phNew<phVehicleDriverInput>(MEMCLASS_VEHICLE, input);

    phVehicleFrameworkParams framework;
    VhRaycastVehicle_ReadFramework(cfg, framework);

    // The damper is the only extra component there is: it is run when the
    // file counts at least one.
    phVehicleExtraComponent* extra[1] = {parts.damper};
    // A NumberOfEVCs of 3 still gives one component, and 0 gives none.
    d.extraComponentCount = std::min(v.evcCount, 1u);
    // Points at an array on this function's stack, so it is valid only while the kit is being
    // built.
    d.extraComponents = extra;
    d.chassisBody = v.chassis->body;
    d.worldQuery = VhPick_GetWorldQuery();
    // Missing wheel points are reported first, and the kit's own check is not asked in that case.
    const char* refused =
        pointsWhole ? phRaycastVehicle::check(d) : "a wheel's suspension top or wheel point is not in its points scene";
    v.vehicle = refused ? nullptr : phRaycastVehicle::create(d);
    if (!v.vehicle) {
        // Nothing was taken over, so the components are deleted here. The bodies and parameter
        // blocks stay with `v` for the caller to destroy.
        parts.Release();
        return refused ? refused : "the vehicle kit refused it";
    }
    // With a count of 0 the damper was never handed over, so nobody else would delete it.
    if (d.extraComponentCount == 0) delete parts.damper;

    // The framework and the action both refer to the vehicle, so they are made after it and
    // deleted before it.
    framework.vehicle = v.vehicle;
    v.framework = phNew<phVehicleFramework>(MEMCLASS_VEHICLE, framework);
    v.action = phNew<phVehicleAction>(MEMCLASS_VEHICLE, v.vehicle);
    // The action joins the world last, when everything it works on exists.
    // VhRaycastVehicle_SetEnabled takes it out and puts it back.
    VhWorld_GetSdkWorld(world)->collection->addMember(v.action, 0);
    return nullptr;
}

// Reads the counts of the General and Transmission sub-sections; false when
// the wheel count is unusable.
bool ReadCounts(ConfigNode* cfg, VhSdkVehicle& v)
{
    // Read before General on purpose: General has to be the selected sub-section on return,
    // because the points scene, chassis and wheel models are then read without selecting one.
    Config_SetSubSection(cfg, "Transmission");
    int32_t gears = 0;
    Config_GetInt(cfg, "NumberOfGears", &gears);
    v.gearCount = uint32_t(std::clamp(gears, 0, int32_t(kVhMaxGears)));
    // The message appears only for too many gears. A negative number becomes 0 on both sides of
    // the comparison and passes silently.
    if (uint32_t(std::max(gears, 0)) != v.gearCount)
        std::fprintf(stderr, "%s: NumberOfGears %d is taken as %u\n", __func__, gears, v.gearCount);

    Config_SetSubSection(cfg, "General");
    int32_t wheels = 0;
    Config_GetInt(cfg, "NumberOfWheels", &wheels);
    // Refused rather than clamped: every per-wheel array is sized from this number, and a vehicle
    // needs at least one wheel.
    if (wheels < 1 || wheels > kMaxWheels) {
        std::fprintf(stderr, "%s: NumberOfWheels %d is not 1 to %d\n", __func__, wheels, kMaxWheels);
        return false;
    }
    v.wheelCount = uint32_t(wheels);
    int32_t evcs = 0;
    Config_GetInt(cfg, "NumberOfEVCs", &evcs);
    v.evcCount = uint32_t(std::max(evcs, 0));
    return true;
}

} // namespace

// Builds the physics half alone, with no frames or visuals. The result belongs to the caller and
// is released with VhRaycastVehicle_DestroySdkVehicle.
VhSdkVehicle* VhRaycastVehicle_BuildSdkVehicle(const char* name, VhWorld* world, uint32_t unused,
                                               uint32_t forceAutomatic)
{
    (void)unused;
    if (!name || !world) return nullptr;
    ConfigNode* cfg = Config_Load(name);
    if (!cfg) {
        std::fprintf(stderr, "%s: the vehicle configuration %s cannot be loaded\n", __func__, name);
        return nullptr;
    }
    Config_SetSection(cfg, kGroup);
    // The zeroed record is what allows a half-built vehicle to be destroyed: members not reached
    // yet are null and the counts are 0.
    auto* v = static_cast<VhSdkVehicle*>(Mem_CallocAligned(sizeof(VhSdkVehicle), 16));
    if (!v) {
        Config_Close(cfg);
        return nullptr;
    }
    v->forceAutomatic = forceAutomatic;
    // The reason for the failure message, and null on success. It starts with the only thing
    // ReadCounts can refuse.
    const char* problem = "NumberOfWheels";
    PointScene scene;
    if (ReadCounts(cfg, *v)) {
        const uint32_t n = v->wheelCount;
        v->wheels = static_cast<VhBody**>(Mem_CallocAligned(sizeof(VhBody*) * n, 16));
        v->brakeViscosityFriction = static_cast<float*>(Mem_CallocAligned(sizeof(float) * n, 16));
        v->viscosityFriction = static_cast<float*>(Mem_CallocAligned(sizeof(float) * n, 16));
        scene = LoadPointScene(cfg);
        v->chassis = BuildChassis(cfg, world);
        // Checked only after the chassis attempt; that is harmless, as whatever was built hangs on
        // the record and is released with it.
        if (!v->wheels || !v->brakeViscosityFriction || !v->viscosityFriction) {
            problem = "out of memory";
        } else if (!v->chassis) {
            problem = "ChassisP is missing or cannot be built";
        } else {
            // Wheel bodies come before the kit, which copies their rigid body pointers into its
            // wheel parameters.
            BuildWheelBodies(cfg, world, *v);
            problem = BuildKit(cfg, world, *v, scene.scene);
        }
    }
    // The wheel points have been copied into the kit by now, so the scene is dropped on success
    // and failure alike.
    DestroyPointScene(scene);
    Config_Close(cfg);
    if (problem) {
        std::fprintf(stderr, "%s: %s: no vehicle: %s\n", __func__, name, problem);
        // Clears `v` as well and takes down whatever the steps above had finished.
        VhRaycastVehicle_DestroySdkVehicle(world, &v);
        return nullptr;
    }
    return v;
}

void VhRaycastVehicle_DestroySdkVehicle(VhWorld* world, VhSdkVehicle** vehicle)
{
    if (!vehicle || !*vehicle) return;
    VhSdkVehicle* v = *vehicle;
    // The action is taken out of the world before it is deleted, so the world is not left with a
    // dangling pointer. It is null when the build stopped early.
    if (v->action) VhWorld_RemoveAction(world, 0, v->action);
    delete v->action;
    delete v->framework;
    delete v->vehicle;
    delete v->wheelParams;
    delete v->steeringParams;
    // The bodies go after the kit that points at them.
    VhBody_Destroy(world, v->chassis);
    // The table itself may be missing if its allocation failed, while the wheel count is already
    // set; hence the test in the loop condition.
    for (uint32_t i = 0; v->wheels && i < v->wheelCount; ++i) VhBody_Destroy(world, v->wheels[i]);
    Mem_Free(v->wheels);
    Mem_Free(v->brakeViscosityFriction);
    Mem_Free(v->viscosityFriction);
    Mem_Free(v);
    *vehicle = nullptr;
}

// ---- The vehicle ----------------------------------------------------------------------------

namespace {

// Scene objects "<base>_00", "<base>_01", ... until one is missing; the
// positions of the first `room` (and their forward and up axes when asked
// for). More than there is room for are counted and left out, with a
// warning.
uint32_t ReadPoints(LwsScene* scene, const char* base, GrV3d* points, uint32_t room, GrV3d* forward = nullptr,
                    GrV3d* up = nullptr)
{
    // Counting stops at the first gap: with Exhaust_00, Exhaust_01 and Exhaust_03 the result is 2.
    uint32_t count = 0;
    for (int32_t number = 0; number < 100; ++number) {
        Frame* frame = FindObject(scene, base, number);
        if (!frame) break;
        // Tested only once a further object has been found, so a scene that fills the room exactly
        // gives no warning, and nothing is written past the array.
        if (count == room) {
            std::fprintf(stderr, "%s: more %s points than the %u a vehicle keeps; the rest are left out\n", __func__,
                         base, room);
            break;
        }
        Frame_GetPosition(frame, &points[count]);
        // Axes are stored only when both arrays are given, at the same index as the position.
        if (forward && up) Frame_GetAxes(frame, &forward[count], &up[count]);
        ++count;
    }
    return count;
}

void ReadGeneral(ConfigNode* cfg, VhRaycastVehicle& v)
{
    Config_SetSubSection(cfg, "General");
    Config_GetString(cfg, "Name", v.name, sizeof v.name);
    // Name must have been read before this, as it stands in for a missing ShortName.
    if (!Config_GetString(cfg, "ShortName", v.shortName, sizeof v.shortName))
        std::snprintf(v.shortName, sizeof v.shortName, "%s", v.name);
    Config_GetFloat(cfg, "turboBarFillupRate", &v.turboBarFillupRate);
    char name[CONFIG_NAME_SIZE];
    // The camera scene hangs under the chassis frame, so the cameras move with the vehicle. For
    // the same reason it must be destroyed before that frame.
    if (Config_GetString(cfg, "CameraLws", name, sizeof name))
        v.cameraScene = LoadScene(name, v.chassisFrame, kScenePointFlags);
}

// The points are stored as the scene's frames give them, without the change of sign in x and the
// centre of mass shift that the suspension points get. A scene that did not load gives counts of
// 0.
void ReadAttachmentPoints(LwsScene* scene, VhRaycastVehicle& v)
{
    v.exhaustCount = ReadPoints(scene, "Exhaust", v.exhaust, kVhExhaustRoom);
    v.engineCount = ReadPoints(scene, "Engine", v.engine, kVhEngineRoom);
    v.headLightCount = ReadPoints(scene, "HeadLight", v.headLight, kVhLightRoom);
    v.tailLightCount = ReadPoints(scene, "TailLight", v.tailLight, kVhLightRoom);
    v.passengerCount = ReadPoints(scene, "Passenger", v.passenger, kVhPassengerRoom, v.passengerForward, v.passengerUp);
}

// The chassis visual, and per wheel its frame, visual and body link. False
// with the name in `failed` when a visual the configuration names does not
// load (with the graphics' hooks installed; without them nothing is drawn
// anyway): a kart that cannot be seen is not raced.
bool BuildVisuals(ConfigNode* cfg, VhRaycastVehicle& v, Frame* parent, char (&failed)[CONFIG_NAME_SIZE])
{
    char name[CONFIG_NAME_SIZE], key[64];
    failed[0] = '\0';
    if (Config_GetString(cfg, "ChassisV", name, sizeof name) && name[0] != '\0') {
        // The name decides the loader: one containing ".lwo" is a model, anything else is loaded
        // as an animation. Only one of the two chassis members is therefore filled.
        const bool model = std::strstr(name, ".lwo") != nullptr;
        if (model)
            v.chassisModel = LoadModel(name, v.chassisFrame);
        else
            v.chassisAnim = LoadAnim(name, v.chassisFrame);
        // A null result is a failure only if the matching hook exists; without graphics the
        // vehicle is built with no visual.
        const bool hooked = model ? g_hooks.loadModel != nullptr : g_hooks.loadAnim != nullptr;
        if (hooked && (model ? v.chassisModel == nullptr : v.chassisAnim == nullptr))
            std::snprintf(failed, sizeof failed, "%s", name);
    }
    for (uint32_t i = 0; i < v.sdk->wheelCount; ++i) {
        // Wheel frames hang under the vehicle's parent and not under the chassis, since each wheel
        // body is linked to its own frame.
        v.wheelFrames[i] = Frame_Create(parent);
        if (Config_GetString(cfg, NumberedKey(key, "Wheel%dV", i), name, sizeof name) && name[0] != '\0') {
            v.wheelVisuals[i] = LoadModel(name, v.wheelFrames[i]);
            // Only the first failed name is kept, and the loop goes on, so every wheel has its
            // frame whatever the result.
            if (g_hooks.loadModel != nullptr && v.wheelVisuals[i] == nullptr && failed[0] == '\0')
                std::snprintf(failed, sizeof failed, "%s", name);
        }
        // Wheels without a body keep a frame that no body is linked to.
        if (VhBody* wheel = v.sdk->wheels[i]) wheel->frame = v.wheelFrames[i];
    }
    return failed[0] == '\0';
}

void ReadEngine(ConfigNode* cfg, VhRaycastVehicle& v)
{
    Config_SetSubSection(cfg, "Engine");
    v.absoluteMaxSpeed = 150.0f;
    Config_GetFloat(cfg, "AbsoluteMaxSpeed", &v.absoluteMaxSpeed);
    // The displayed limit follows the real one unless it has a key of its own, so the real one is
    // read first.
    v.displayMaxSpeed = v.absoluteMaxSpeed;
    Config_GetFloat(cfg, "DisplayMaxSpeed", &v.displayMaxSpeed);
}

void ReadSteering(ConfigNode* cfg, VhRaycastVehicle& v)
{
    Config_SetSubSection(cfg, "Steering");
    // These keys have no fallback here: a missing one leaves the value the record was allocated
    // with.
    ReadFloats(cfg, {{"SteerLeftSpeed", &v.steerLeftSpeed},
                     {"SteerRightSpeed", &v.steerRightSpeed},
                     {"SteerDecay", &v.steerDecay},
                     {"SteerAnalogSpeed", &v.steerAnalogSpeed},
                     {"SteerAnalogCutoffSpeed", &v.steerAnalogCutoffSpeed},
                     {"AccelerateSpeed", &v.accelerateSpeed},
                     {"BrakeSpeed", &v.brakeSpeed}});
    v.accelerateBrakeDecay = 150.0f;
    Config_GetFloat(cfg, "AccelerateBrakeDecay", &v.accelerateBrakeDecay);
    v.dsMethod = 0;
    Config_GetInt(cfg, "DsMethod", &v.dsMethod);
    ReadFloats(cfg, {{"DsDeadZone", &v.dsDeadZone}, {"DsSmoothing", &v.dsSmoothing}});
}

void ReadCameras(ConfigNode* cfg, VhRaycastVehicle& v)
{
    // Only camera 0 gets defaults, enough for a view from behind and above when the configuration
    // describes no camera.
    v.cameraOffset[0] = {0.0f, 5.0f, -15.0f};
    v.cameraLinearSpeed[0] = 2.0f;
    v.cameraDoPick[0] = 1;
    Config_SetSubSection(cfg, "Camera");
    char key[64];
    for (uint32_t i = 0; i < kVhCameraCount; ++i) {
        // The reader writes three floats from the address of x, which relies on x, y and z lying
        // next to each other in GrV3d.
        Config_GetVector3(cfg, NumberedKey(key, "Offset%d", i), &v.cameraOffset[i].x);
        Config_GetVector3(cfg, NumberedKey(key, "InterestOffset%d", i), &v.cameraInterestOffset[i].x);
        Config_GetFloat(cfg, NumberedKey(key, "LinearSpeed%d", i), &v.cameraLinearSpeed[i]);
        Config_GetInt(cfg, NumberedKey(key, "DoPick%d", i), &v.cameraDoPick[i]);
    }
}

// Indexed by zone number, so the order must agree with the kVhZone constants: hit zones picked
// from kZoneTable index the scenes and multipliers loaded through these names.
constexpr const char* kZoneScene[kVhDamageZones] = {"DamageFront", "DamageRear",     "DamageLeftFront",
                                                    "DamageLeft",  "DamageLeftRear", "DamageRightFront",
                                                    "DamageRight", "DamageRightRear"};

void ReadDamage(ConfigNode* cfg, VhRaycastVehicle& v)
{
    v.damageNrvCutoff = 10.0f;
    v.damageNrvMultiplier = 0.25f;
    v.otherVehicleNrvCutoff = 5.0f;
    v.otherVehicleCollisionDamage = 10.0f;
    Config_SetSubSection(cfg, "Damage");
    ReadFloats(cfg, {{"DamageNRVCutoff", &v.damageNrvCutoff},
                     {"DamageNRVMultiplier", &v.damageNrvMultiplier},
                     {"OtherVehicleNRVCutoff", &v.otherVehicleNrvCutoff},
                     {"OtherVehicleCollisionDamage", &v.otherVehicleCollisionDamage}});
    // Parent of all zone scenes, itself under the chassis frame, so the damage parts move with the
    // chassis.
    v.damageFrame = Frame_Create(v.chassisFrame);
    uint32_t loaded = 0;
    char name[CONFIG_NAME_SIZE], key[64];
    for (uint32_t z = 0; z < kVhDamageZones; ++z) {
        if (Config_GetString(cfg, kZoneScene[z], name, sizeof name)) {
            // A zone whose scene is absent or does not load keeps null here. It still scales
            // damage by its multiplier but tracks no health.
            v.zoneScene[z] = LoadScene(name, v.damageFrame, kZoneSceneFlags);
            if (v.zoneScene[z]) ++loaded;
        }
        v.zoneHealth[z] = kFullHealth;
        v.zoneMultiplier[z] = 1.0f;
        // The front zone, for example, reads DamageFrontMultiplier; without the key damage passes
        // unscaled.
        std::snprintf(key, sizeof key, "%sMultiplier", kZoneScene[z]);
        Config_GetFloat(cfg, key, &v.zoneMultiplier[z]);
    }
    // One loaded scene is enough to switch zone damage on for the whole vehicle.
    v.hasDamageZones = loaded > 0 ? 1 : 0;
}

void ReadIncidentalAnims(ConfigNode* cfg, VhRaycastVehicle& v)
{
    Config_SetSubSection(cfg, "IncidentalAnimations");
    char key[64], name[CONFIG_NAME_SIZE];
    // Numbers must run without gaps: Anim0, Anim1 and Anim3 give two animations.
    for (uint32_t i = 0; Config_GetString(cfg, NumberedKey(key, "Anim%d", i), name, sizeof name); ++i) {
        if (i == kVhIncidentalRoom) {
            std::fprintf(stderr, "%s: more incidental animations than the %u a vehicle keeps; the rest are left out\n",
                         __func__, kVhIncidentalRoom);
            break;
        }
        AnimController* anim = LoadAnim(name, v.chassisFrame);
        // A failed animation uses no slot, so slots and key numbers can differ: if Anim0 fails and
        // Anim1 loads, slot 0 holds Anim1 with the flag of Active1.
        if (!anim) continue;
        v.incidental[v.incidentalCount] = anim;
        v.incidentalActive[v.incidentalCount] = Config_GetBoolTri(cfg, NumberedKey(key, "Active%d", i));
        ++v.incidentalCount;
    }
}

} // namespace

// Makes a complete vehicle or nothing: each failure below releases what exists and returns null.
// The record comes from the world's vehicle list, so the world must outlive it.
VhRaycastVehicle* VhRaycastVehicle_Create(VhWorld* world, const char* name, Frame* parent, uint32_t unused,
                                          uint32_t forceAutomatic)
{
    if (!world) return nullptr;
    VhSdkVehicle* sdk = VhRaycastVehicle_BuildSdkVehicle(name, world, unused, forceAutomatic);
    if (!sdk) return nullptr;
    auto* v = static_cast<VhRaycastVehicle*>(List_Alloc(world->vehicles));
    // Loaded a second time because the physics build closes its own copy.
    ConfigNode* cfg = Config_Load(name);
    if (!v || !cfg) {
        if (v) List_Free(world->vehicles, v);
        Config_Close(cfg);
        // The record does not refer to the physics half yet, so the two are released separately
        // here.
        VhRaycastVehicle_DestroySdkVehicle(world, &sdk);
        return nullptr;
    }
    // From here on the record owns the physics half, and VhRaycastVehicle_Destroy releases both.
    v->sdk = sdk;
    const uint32_t n = sdk->wheelCount;
    v->wheelVisuals = static_cast<Mesh**>(Mem_CallocAligned(sizeof(Mesh*) * n, 16));
    v->wheelFrames = static_cast<Frame**>(Mem_CallocAligned(sizeof(Frame*) * n, 16));
    if (!v->wheelVisuals || !v->wheelFrames) {
        Config_Close(cfg);
        VhRaycastVehicle_Destroy(world, &v);
        return nullptr;
    }
    Config_SetSection(cfg, kGroup);

    // Two nested frames: the outer one is linked to the chassis body, the inner one carries the
    // visuals, cameras and damage scenes.
    v->frame = Frame_Create(parent);
    v->chassisFrame = Frame_Create(v->frame);
    Config_SetSubSection(cfg, "General");
    PointScene scene = LoadPointScene(cfg);
    ReadGeneral(cfg, *v);
    ReadAttachmentPoints(scene.scene, *v);
    sdk->chassis->frame = v->frame;
    // BuildVisuals reads the visual keys without selecting a sub-section, so General must be
    // selected here.
    Config_SetSubSection(cfg, "General");
    char failed[CONFIG_NAME_SIZE];
    if (!BuildVisuals(cfg, *v, parent, failed)) {
        std::fprintf(stderr, "%s: %s: no vehicle: its visual %s does not load\n", __func__, name, failed);
        // The points scene and the configuration are locals of this function, so destroying the
        // vehicle does not release them.
        DestroyPointScene(scene);
        Config_Close(cfg);
        VhRaycastVehicle_Destroy(world, &v);
        return nullptr;
    }
    ReadCameras(cfg, *v);
    ReadEngine(cfg, *v);
    ReadSteering(cfg, *v);
    ReadDamage(cfg, *v);
    ReadIncidentalAnims(cfg, *v);
    DestroyPointScene(scene);
    Config_Close(cfg);
    return v;
}

// Also used on a vehicle that was only partly created, hence the tests for missing tables. The
// order is children before parents, and visuals before the bodies.
void VhRaycastVehicle_Destroy(VhWorld* world, VhRaycastVehicle** vehicle)
{
    if (!vehicle || !*vehicle) return;
    VhRaycastVehicle* v = *vehicle;
    DestroyAnim(&v->chassisAnim);
    DestroyModel(&v->chassisModel);
    VhSdkVehicle* sdk = v->sdk;
    for (uint32_t i = 0; sdk && i < sdk->wheelCount; ++i) {
        if (v->wheelVisuals) DestroyModel(&v->wheelVisuals[i]);
        if (v->wheelFrames) Frame_Destroy(&v->wheelFrames[i]);
        // The body lives on until the physics half is destroyed, so its link to the destroyed
        // frame is cut.
        if (sdk->wheels[i]) sdk->wheels[i]->frame = nullptr;
    }
    // Scenes first, then the frame they were loaded under.
    for (LwsScene*& scene : v->zoneScene) DestroyScene(&scene);
    Frame_Destroy(&v->damageFrame);
    DestroyScene(&v->cameraScene);
    for (uint32_t i = 0; i < v->incidentalCount; ++i) DestroyAnim(&v->incidental[i]);
    if (sdk && sdk->chassis) sdk->chassis->frame = nullptr;
    // The damage frame, the camera scene and the incidental animations hung under this frame and
    // are gone by now; its own parent follows.
    Frame_Destroy(&v->chassisFrame);
    Frame_Destroy(&v->frame);
    Mem_Free(v->wheelVisuals);
    Mem_Free(v->wheelFrames);
    // Last of the parts, because the loop above needs its wheel count and wheel bodies.
    VhRaycastVehicle_DestroySdkVehicle(world, &v->sdk);
    List_Free(world->vehicles, v);
    *vehicle = nullptr;
}

uint32_t VhRaycastVehicle_GetRecordSize() { return sizeof(VhRaycastVehicle); }

// ---- Driving --------------------------------------------------------------------------------

namespace {

// Copies the first four wheels' frictions of `from` into the kit's wheel
// block and applies it.
void ApplyWheelFrictions(VhSdkVehicle& v, const float* from)
{
    // A fifth or later wheel keeps the friction it was configured with.
    const uint32_t n = std::min(kHandbrakeWheels, v.wheelCount);
    for (uint32_t i = 0; i < n; ++i) v.wheelParams->viscosityFriction[i] = from[i];
    // The whole block is applied again, which is why it has to stay complete and up to date in the
    // vehicle record.
    v.vehicle->wheels->setParams(*v.wheelParams);
}

// Looks at up to four wheels, so with the usual order the rear pair counts as well as the front;
// one wheel on the ground is enough.
bool AnyFrontWheelDown(const phRaycastVehicle& kit, uint32_t wheelCount)
{
    for (uint32_t i = 0; i < std::min(kHandbrakeWheels, wheelCount); ++i)
        if (kit.wheels->info[i].inContact) return true;
    return false;
}

} // namespace

// Hands one set of inputs to the kit, adding the handbrake's friction change, its dead stop and
// the extra push. Returns whether reverse was actually requested, which a held vehicle never does;
// 0 without a vehicle.
int32_t VhRaycastVehicle_ApplyDriverInput(VhRaycastVehicle* vehicle, float steering, float accelerator, int32_t hold,
                                          int32_t reverse)
{
    if (!vehicle || !vehicle->sdk) return 0;
    VhSdkVehicle& v = *vehicle->sdk;
    phVehicleDriverInput& input = *v.vehicle->driverInput;
    // Taken before the new value is stored below. Comparing the two lets the frictions be swapped
    // only when the handbrake changes, not on every call.
    const bool wasHeld = input.handbrakeInput != 0;
    if (hold) {
        // The hold stops a vehicle that stands on its wheels; one in the air
        // (on a grid place above the road, at the top of a hop) falls: held
        // still there it would hang in the air.
        if (VhBody_GetSpeed(v.chassis) < kHoldStopSpeed && AnyFrontWheelDown(*v.vehicle, v.wheelCount))
            VhBody_ZeroVelocity(v.chassis);
        if (!wasHeld) ApplyWheelFrictions(v, v.brakeViscosityFriction);
    } else {
        // The push helps a driven vehicle away from a standstill: negative
        // accelerator is the one that drives forward.
        if (accelerator < 0.0f && VhRaycastVehicle_GetSpeedMph(vehicle) < v.extraPushMaxSpeed &&
            AnyFrontWheelDown(*v.vehicle, v.wheelCount)) {
            // The impulse is applied on every call that meets the conditions and is not scaled by
            // a time step, so the push grows with the number of calls per second.
            const phVector4 forward = v.vehicle->chassis->worldForward();
            const GrV3d push{forward.x * v.extraPushStrength, forward.y * v.extraPushStrength,
                             forward.z * v.extraPushStrength};
            VhBody_ApplyImpulse(v.chassis, &push);
        }
        if (wasHeld) ApplyWheelFrictions(v, v.viscosityFriction);
    }
    // The transmission ends only its own shifts: a manual box's change
    // (VhRaycastVehicle_ShiftGear) ends here once the clutch delay is over,
    // or the box would stay declutched and drive nothing again.
    phVehicleTransmission& box = *v.vehicle->transmission;
    if (box.manualGearbox && box.shifting && (v.vehicle->time - box.shiftStart) > box.clutchDelayTime) box.shifting = 0;
    input.steeringInput = steering;
    input.pedalAxis = accelerator;
    // Also the state that the next call compares against to notice a change of the handbrake.
    input.handbrakeInput = hold ? 1 : 0;
    input.reverseInput = !hold && reverse ? 1 : 0;
    return input.reverseInput;
}

// State 1 parks the vehicle: its action leaves the world and its bodies are fixed. Any other value
// puts the action back and frees the bodies.
void VhRaycastVehicle_SetEnabled(VhWorld* world, VhRaycastVehicle* vehicle, uint32_t state)
{
    if (!world || !vehicle || !vehicle->sdk) return;
    VhSdkVehicle& v = *vehicle->sdk;
    // A repeated state ends here; otherwise the action would be added to the world twice or
    // removed twice.
    if (state == v.parked) return;
    v.parked = state;
    const bool park = state == 1;
    if (park)
        VhWorld_RemoveAction(world, 0, v.action);
    else
        VhWorld_GetSdkWorld(world)->collection->addMember(v.action, 0);
    VhBody_SetFixed(v.chassis, park ? 1 : 0);
    for (uint32_t i = 0; i < v.wheelCount; ++i)
        if (v.wheels[i]) VhBody_SetFixed(v.wheels[i], park ? 1 : 0);
}

// Takes radians and metres per second, the units the configuration reader stores. A zero leaves
// that limit as it is, so zero itself cannot be set.
void VhRaycastVehicle_SetSteeringLimits(VhRaycastVehicle* vehicle, float maxAngle, float fullAngleSpeed)
{
    if (!vehicle || !vehicle->sdk) return;
    VhSdkVehicle& v = *vehicle->sdk;
    // Both copies change together, so the getters go on reporting what the kit steers with.
    if (maxAngle != 0.0f) v.steeringParams->maxSteeringAngle = v.maxSteeringAngle = maxAngle;
    if (fullAngleSpeed != 0.0f) v.steeringParams->maxSpeedFullSteering = v.fullSteeringSpeed = fullAngleSpeed;
    v.vehicle->steering->setParams(*v.steeringParams);
}

// ---- Getters -------------------------------------------------------------------------------

namespace {

// The common guard of the wheel getters: null without a vehicle or for an index past the last
// wheel. The pointer refers to the kit's live data and ends with the vehicle.
const phVehicleWheelInfo* WheelInfo(const VhRaycastVehicle* vehicle, uint32_t i)
{
    if (!vehicle || !vehicle->sdk || i >= vehicle->sdk->wheelCount) return nullptr;
    return &vehicle->sdk->vehicle->wheels->info[i];
}

GrV3d Gr(const phVector4& v) { return {v.x, v.y, v.z}; }

// Entries past the count were never filled, so they are not given out even though the array has
// room for them.
const GrV3d* Point(const GrV3d* points, uint32_t count, uint32_t i) { return i < count ? &points[i] : nullptr; }

} // namespace

VhBody* VhRaycastVehicle_GetChassisBody(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->chassis : nullptr;
}

// Length of the full velocity vector, so vertical motion counts too and the result has no sign: a
// vehicle reversing at 10 m/s gives about 22.37.
float VhRaycastVehicle_GetSpeedMph(const VhRaycastVehicle* vehicle)
{
    if (!vehicle || !vehicle->sdk) return 0.0f;
    return phLength(vehicle->sdk->framework->vehicle->chassis->linearVelocity) * kMetresPerSecondToMph;
}

int32_t VhRaycastVehicle_IsWheelInContact(const VhRaycastVehicle* vehicle, uint32_t i)
{
    const phVehicleWheelInfo* info = WheelInfo(vehicle, i);
    return info && info->inContact ? 1 : 0;
}

// Does not test for contact, so ask VhRaycastVehicle_IsWheelInContact first. `out` is left alone
// when there is no such wheel.
void VhRaycastVehicle_GetWheelContactPoint(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* out)
{
    const phVehicleWheelInfo* info = WheelInfo(vehicle, i);
    if (info && out) *out = Gr(info->contactPoint);
}

void VhRaycastVehicle_GetWheelContactNormal(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* out)
{
    const phVehicleWheelInfo* info = WheelInfo(vehicle, i);
    if (info && out) *out = Gr(info->contactNormal);
}

float VhRaycastVehicle_GetWheelSkid(const VhRaycastVehicle* vehicle, uint32_t i)
{
    const phVehicleWheelInfo* info = WheelInfo(vehicle, i);
    return info ? info->skidEnergy : 0.0f;
}

// In radians, whatever unit the configuration used.
float VhRaycastVehicle_GetMaxSteeringAngle(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->maxSteeringAngle : 0.0f;
}

// In metres per second, unlike VhRaycastVehicle_GetSpeedMph.
float VhRaycastVehicle_GetFullSteeringSpeed(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->fullSteeringSpeed : 0.0f;
}

float VhRaycastVehicle_GetEngineValue(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->framework->vehicle->engine->rpm : 0.0f;
}

// The kit counts gears from 0, this from 1; 0 means no vehicle. Reverse is not visible here: a
// manual box in reverse has its gear at 0 and so reports 1.
int32_t VhRaycastVehicle_GetGearNumber(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? int32_t(vehicle->sdk->framework->vehicle->transmission->currentGear) + 1 : 0;
}

int32_t VhRaycastVehicle_GetGearCount(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? int32_t(vehicle->sdk->gearCount) : 0;
}

// Moves a manual box one gear up or down by the sign of `step`; its size is ignored. Returns 1
// only when something changed, so 0 also stands for an automatic box or the end of the range.
int32_t VhRaycastVehicle_ShiftGear(VhRaycastVehicle* vehicle, int32_t step)
{
    if (!vehicle || !vehicle->sdk) return 0;
    auto* v = vehicle->sdk->framework->vehicle;
    phVehicleTransmission* t = v->transmission;
    if (!t->manualGearbox || step == 0 || t->gearCount == 0) return 0;
    // Reverse lies below the first gear.
    int32_t gear = t->manualReverse ? -1 : int32_t(t->currentGear);
    // Reverse and the forward gears form one scale from -1 to gearCount - 1. From gear 0 a step of
    // -1 gives -1, which is reverse with the forward gear at 0; another step down stays at -1 and
    // changes nothing.
    gear = std::clamp(gear + (step > 0 ? 1 : -1), -1, int32_t(t->gearCount) - 1);
    const bool reverse = gear < 0;
    const uint32_t forward = uint32_t(std::max(gear, 0));
    // Returning before the shift starts matters: pressing on at the last gear would otherwise open
    // the clutch again and again.
    if (reverse == (t->manualReverse != 0) && forward == t->currentGear) return 0;
    t->manualReverse = reverse ? 1 : 0;
    t->currentGear = forward;
    // Through the clutch delay the engine drives nothing, as after the
    // automatic box's own shifts.
    t->shifting = 1;
    // VhRaycastVehicle_ApplyDriverInput compares this with the vehicle's time to end the shift, so
    // a manual shift completes only while inputs keep being applied.
    t->shiftStart = v->time;
    return 1;
}

// Reports the transmission's own reverse state, not the manual reverse that
// VhRaycastVehicle_ShiftGear selects.
int32_t VhRaycastVehicle_GetTransmissionFlag(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk && vehicle->sdk->framework->vehicle->transmission->inReverse ? 1 : 0;
}

Frame* VhRaycastVehicle_GetFrame(const VhRaycastVehicle* vehicle) { return vehicle ? vehicle->frame : nullptr; }

Frame* VhRaycastVehicle_GetChassisFrame(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->chassisFrame : nullptr;
}

Frame* VhRaycastVehicle_GetWheelFrame(const VhRaycastVehicle* vehicle, uint32_t i)
{
    // The wheel data serves only as the index check here.
    return WheelInfo(vehicle, i) && vehicle->wheelFrames ? vehicle->wheelFrames[i] : nullptr;
}

Mesh* VhRaycastVehicle_GetWheelVisual(const VhRaycastVehicle* vehicle, uint32_t i)
{
    return WheelInfo(vehicle, i) && vehicle->wheelVisuals ? vehicle->wheelVisuals[i] : nullptr;
}

// Null as well when the chassis visual was loaded as a model.
AnimController* VhRaycastVehicle_GetChassisAnim(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->chassisAnim : nullptr;
}

uint32_t VhRaycastVehicle_GetWheelCount(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->wheelCount : 0;
}

// The pointer leads into the vehicle record and ends with it; null for an index past the points
// found. The engine and light getters follow the same rule.
const GrV3d* VhRaycastVehicle_GetExhaustPoint(const VhRaycastVehicle* vehicle, uint32_t i)
{
    return vehicle ? Point(vehicle->exhaust, vehicle->exhaustCount, i) : nullptr;
}
uint32_t VhRaycastVehicle_GetExhaustCount(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->exhaustCount : 0;
}
const GrV3d* VhRaycastVehicle_GetEnginePoint(const VhRaycastVehicle* vehicle, uint32_t i)
{
    return vehicle ? Point(vehicle->engine, vehicle->engineCount, i) : nullptr;
}
uint32_t VhRaycastVehicle_GetEngineCount(const VhRaycastVehicle* vehicle) { return vehicle ? vehicle->engineCount : 0; }
const GrV3d* VhRaycastVehicle_GetHeadLightPoint(const VhRaycastVehicle* vehicle, uint32_t i)
{
    return vehicle ? Point(vehicle->headLight, vehicle->headLightCount, i) : nullptr;
}
uint32_t VhRaycastVehicle_GetHeadLightCount(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->headLightCount : 0;
}
const GrV3d* VhRaycastVehicle_GetTailLightPoint(const VhRaycastVehicle* vehicle, uint32_t i)
{
    return vehicle ? Point(vehicle->tailLight, vehicle->tailLightCount, i) : nullptr;
}
uint32_t VhRaycastVehicle_GetTailLightCount(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->tailLightCount : 0;
}

// The axes are written only when both are asked for; an index out of range leaves all outputs
// alone.
void VhRaycastVehicle_GetPassengerPoint(const VhRaycastVehicle* vehicle, uint32_t i, GrV3d* position, GrV3d* forward,
                                        GrV3d* up)
{
    if (!vehicle || i >= vehicle->passengerCount) return;
    if (position) *position = vehicle->passenger[i];
    if (forward && up) {
        *forward = vehicle->passengerForward[i];
        *up = vehicle->passengerUp[i];
    }
}

uint32_t VhRaycastVehicle_GetPassengerCount(const VhRaycastVehicle* vehicle)
{
    return vehicle ? vehicle->passengerCount : 0;
}

// Stamps out one getter per configured value, each giving 0 without a vehicle. A new value needs a
// line below and a matching declaration.
#define VH_FIELD_GETTER(Name, field)                                                                                   \
    float VhRaycastVehicle_Get##Name(const VhRaycastVehicle* vehicle) { return vehicle ? vehicle->field : 0.0f; }
VH_FIELD_GETTER(SteerLeftSpeed, steerLeftSpeed)
VH_FIELD_GETTER(SteerRightSpeed, steerRightSpeed)
VH_FIELD_GETTER(SteerAnalogSpeed, steerAnalogSpeed)
VH_FIELD_GETTER(SteerAnalogCutoffSpeed, steerAnalogCutoffSpeed)
VH_FIELD_GETTER(SteerDecay, steerDecay)
VH_FIELD_GETTER(AccelerateSpeed, accelerateSpeed)
VH_FIELD_GETTER(BrakeSpeed, brakeSpeed)
VH_FIELD_GETTER(AccelerateBrakeDecay, accelerateBrakeDecay)
VH_FIELD_GETTER(AbsoluteMaxSpeed, absoluteMaxSpeed)
VH_FIELD_GETTER(DamageNRVCutoff, damageNrvCutoff)
VH_FIELD_GETTER(DamageNRVMultiplier, damageNrvMultiplier)
VH_FIELD_GETTER(OtherVehicleNRVCutoff, otherVehicleNrvCutoff)
VH_FIELD_GETTER(OtherVehicleCollisionDamage, otherVehicleCollisionDamage)
VH_FIELD_GETTER(TurboBarFillupRate, turboBarFillupRate)
#undef VH_FIELD_GETTER

const char* VhRaycastVehicle_GetName(const VhRaycastVehicle* vehicle) { return vehicle ? vehicle->name : ""; }

// Gives an empty string, not null, without a vehicle. Otherwise the text lies in the record and
// ends with it.
const char* VhRaycastVehicle_GetShortName(const VhRaycastVehicle* vehicle) { return vehicle ? vehicle->shortName : ""; }

float VhRaycastVehicle_GetMinimumRPM(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->minimumRpm : 0.0f;
}

float VhRaycastVehicle_GetOptimumRPM(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->optimumRpm : 0.0f;
}

// The limit meant for display, which may differ from the engine's own maximum.
float VhRaycastVehicle_GetMaximumDisplayRPM(const VhRaycastVehicle* vehicle)
{
    return vehicle && vehicle->sdk ? vehicle->sdk->maximumDisplayRpm : 0.0f;
}

// ---- Damage and animation -------------------------------------------------------------------

namespace {

// Rows by the forward component, columns by the side component, each
// split at +-0.3; the middle cell (a hit at the frame itself) is the front.
constexpr uint32_t kZoneTable[9] = {kVhZoneLeftFront, kVhZoneFront,    kVhZoneRightFront, kVhZoneLeft,     kVhZoneFront,
                                    kVhZoneRight,     kVhZoneLeftRear, kVhZoneRear,       kVhZoneRightRear};

// Turns a component into a row or column number: 0.5 gives 0, exactly 0.3 gives 1, and exactly
// -0.3 gives 2.
uint32_t Band(float value) { return value > kZoneAxisLimit ? 0 : value > -kZoneAxisLimit ? 1 : 2; }

// Picks the key of a damage scene: above 90 is key 0, above 40 is key 1, the rest is key 2. The
// limits belong to the lower step, so a health of exactly 90 shows key 1.
uint32_t KeyOfHealth(float health) { return health > 90.0f ? 0 : health > 40.0f ? 1 : 2; }

} // namespace

// Finds the zone from the direction in which the hit lies as seen from the vehicle's frame;
// distance plays no part. Without a vehicle, frame or hit the answer is the front.
uint32_t VhRaycastVehicle_GetHitZone(const VhRaycastVehicle* vehicle, const GrV3d* hit)
{
    if (!vehicle || !vehicle->frame || !hit) return kVhZoneFront;
    GrV3d origin, forward;
    Frame_GetWorldPosition(vehicle->frame, &origin);
    Frame_GetWorldAxes(vehicle->frame, &forward, nullptr);
    const phVector4 d0{hit->x - origin.x, hit->y - origin.y, hit->z - origin.z};
    const float length = phLength(d0);
    // A hit at the frame's own position has no direction: it counts as
    // straight above, which is the front.
    const phVector4 d = length > 0.0f ? d0 * (1.0f / length) : phVector4{};
    const phVector4 f{forward.x, forward.y, forward.z};
    // The cosine of the angle to the forward axis: near 1 ahead, near -1 behind. A hit mostly
    // above or below has small values here and for the side, and so falls in the middle cell.
    const float along = phDot(d, f);
    // Positive on the left. Facing (0, 0, 1), a hit towards (0.707, 0, 0.707) gives 0.707 along
    // and -0.707 to the side: row 0, column 2, the right front zone.
    const float side = phCross(d, f).y;
    return kZoneTable[3 * Band(along) + Band(side)];
}

// Returns the damage after the zone's multiplier, for the caller to use, and lowers the health of
// the zone hit. Without any damage scenes the amount comes back unscaled.
float VhRaycastVehicle_ApplyZoneDamage(VhRaycastVehicle* vehicle, const GrV3d* hit, float amount)
{
    if (!vehicle || !vehicle->hasDamageZones || !hit) return amount;
    const uint32_t zone = VhRaycastVehicle_GetHitZone(vehicle, hit);
    const float damage = amount * vehicle->zoneMultiplier[zone];
    if (!vehicle->zoneScene[zone]) return damage;
    // Not limited at 0, so a zone can go negative and a repair must first make that up. With an
    // amount of 20 and a multiplier of 1.5, health falls from 100 to 70 and the scene moves to key
    // 1.
    vehicle->zoneHealth[zone] -= damage;
    SetSceneKey(vehicle->zoneScene[zone], KeyOfHealth(vehicle->zoneHealth[zone]));
    return damage;
}

// Gives every zone the full amount, not a share of it, and shows the key that fits the new health.
void VhRaycastVehicle_RepairDamage(VhRaycastVehicle* vehicle, float amount)
{
    if (!vehicle || !vehicle->hasDamageZones) return;
    for (uint32_t z = 0; z < kVhDamageZones; ++z) {
        vehicle->zoneHealth[z] = std::min(vehicle->zoneHealth[z] + amount, kFullHealth);
        SetSceneKey(vehicle->zoneScene[z], KeyOfHealth(vehicle->zoneHealth[z]));
    }
}

void VhRaycastVehicle_SetDamageState(VhRaycastVehicle* vehicle, uint32_t state)
{
    // The highest health that still shows each key: KeyOfHealth turns 100, 90 and 40 into 0, 1 and
    // 2.
    static constexpr float kCaps[3] = {100.0f, 90.0f, 40.0f};
    if (!vehicle || state > 2) return;
    for (uint32_t z = 0; z < kVhDamageZones; ++z) {
        // Only ever lowers the health. State 0 therefore shows key 0 without healing: a zone at 50
        // stays at 50, and its next hit or repair shows the key of its health again.
        vehicle->zoneHealth[z] = std::min(vehicle->zoneHealth[z], kCaps[state]);
        SetSceneKey(vehicle->zoneScene[z], state);
    }
}

void VhRaycastVehicle_GetZoneSceneCopies(const VhRaycastVehicle* vehicle, LwsScene* out[kVhDamageZones], Frame* parent)
{
    if (!vehicle || !out) return;
    // Every entry of `out` is written, with null for a zone without a scene or when the hook is
    // missing. The copies are not recorded in the vehicle, so destroying it does not release them.
    for (uint32_t z = 0; z < kVhDamageZones; ++z)
        out[z] = vehicle->zoneScene[z] && g_hooks.instantiateScene
                     ? g_hooks.instantiateScene(vehicle->zoneScene[z], parent)
                     : nullptr;
}

// Advances only the animations marked active; that flag is set when the vehicle is created.
void VhRaycastVehicle_UpdateIncidentalAnims(VhRaycastVehicle* vehicle, float dt)
{
    if (!vehicle || !g_hooks.advanceAnim) return;
    for (uint32_t i = 0; i < vehicle->incidentalCount; ++i)
        if (vehicle->incidentalActive[i]) g_hooks.advanceAnim(vehicle->incidental[i], dt, kAnimEndMode);
}

// Returns the camera scene if it has a camera, and null otherwise. The field of view is filled in
// by the hook, straight into the caller's variable.
LwsScene* VhRaycastVehicle_GetCameraLwsCamera(const VhRaycastVehicle* vehicle, Frame** frame, float* fieldOfView)
{
    if (!vehicle || !vehicle->cameraScene || !g_hooks.getSceneCamera) return nullptr;
    Frame* camera = g_hooks.getSceneCamera(vehicle->cameraScene, 0, fieldOfView);
    // Becomes null when the scene has no camera, but stays untouched if the function returned
    // above.
    if (frame) *frame = camera;
    return camera ? vehicle->cameraScene : nullptr;
}
