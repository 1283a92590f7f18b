// Physics bodies: the engine's handles to rigid bodies of the physics
// library, made as spheres or from LightWave objects (one convex hull, a hull
// per layer, or a triangle mesh), with their pose, motion, mass properties,
// flags and the placement test. Bodies built from objects are kept in a
// small cache file ("rbs") so that hulls need not be worked out again.
//
// Positions are world coordinates in metres; orientations are given as two
// unit directions, forward and up (right = up x forward). Output pointers
// may be null where a function says so.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Frame;
struct LwoObject;
struct VhPhysicalModel;
struct VhWorld;
class phGeometry;
class phRigidBody;
class phShape;

// Frame flags of a body: what the step leaves alone when it copies the
// body's pose to its frame.
enum : uint32_t {
    kVhBodyKeepFrameRotation = 1,
    kVhBodyKeepFramePosition = 2,
};

// Body handle (entry of the world's body pool).
struct VhBody {
    phRigidBody* body;      // its user data is the owning game object
    Frame* frame;           // follows the body after each step when synchronised; may be null
    VhPhysicalModel* model; // the model the body was built from, or null
    uint32_t frameFlags;    // kVhBodyKeep*
    // What the last frame copy wrote: the body's pose version plus one (0:
    // none yet), to which frame and under which flags. A body that has not
    // moved since is not copied again.
    uint32_t copiedVersion;
    Frame* copiedFrame;
    uint32_t copiedFlags;
    float copiedPosition[3];
};

// Shape data built from a LightWave object (entry of the world's model pool;
// freed with the world).
struct VhPhysicalModel {
    phGeometry* geometry; // a convex hull's or a triangle mesh's triangles
    uint32_t convex;      // 1 hull, 0 triangle mesh
};

// Body modes of VhBody_CreateMesh.
enum : int32_t { kVhMeshModeTriangles = 0, kVhMeshModeHull = 1, kVhMeshModeHullPerLayer = 2 };

// ---- Creation ------------------------------------------------------------------

// A sphere of `radius` and `mass` (0: fixed); restitution 0.5, friction 1.0.
// Not yet in the world (VhWorld_AddBody). Null when the pool is exhausted.
VhBody* VhBody_CreateSphere(VhWorld* world, float radius, float mass);
// A body from the LightWave object `name` scaled per axis: mode 1 one convex
// hull of all its points, mode 2 one hull per layer (each of `mass`), any
// other mode a triangle mesh (polygons of more than three corners as fans).
// The body's shapes are read from its "rbs" cache file when that is valid
// and not older than the object; otherwise they are built and the cache is
// written (a cache that cannot be written, as under a mounted archive, is
// skipped). Null when the object cannot be read, a hull or mesh cannot be
// built (a mesh needs at most 65535 points), or the pool is exhausted.
VhBody* VhBody_CreateMesh(const char* name, VhWorld* world, float mass, int32_t mode, float sx, float sy, float sz);
VhBody* VhBody_CreateMeshUnscaled(const char* name, VhWorld* world, float mass, int32_t mode);
// Shape data from an object read by the caller: a convex hull (convex != 0)
// or a triangle mesh of its points scaled per axis. `unused` is not read.
// Null when nothing can be built.
VhPhysicalModel* VhBody_CreateModel(VhWorld* world, const LwoObject* model, int32_t convex, int32_t unused, float sx,
                                    float sy, float sz);
// A body of the model's shape and `mass`, registered with the world.
VhBody* VhBody_CreateFromModel(VhWorld* world, VhPhysicalModel* model, float mass);
// Adds the model as a further shape of `mass` to the body.
void VhBody_AddModelShape(VhBody* body, VhPhysicalModel* model, float mass);
// A new handle on a copy of the body (same pose and shapes, at rest, not in
// the world).
VhBody* VhBody_Clone(VhWorld* world, VhBody* body);
// Takes the body out of everything (synchronised list, collection, collision
// detection, contact tracking, the pick list), deletes the library body and
// frees the handle. Nothing for a null handle.
void VhBody_Destroy(VhWorld* world, VhBody* body);
uint32_t VhBody_GetHandleSize();

// ---- Pose ------------------------------------------------------------------------

void VhBody_SetPosition(VhBody* body, const GrV3d* position);
// Keeps the position.
void VhBody_SetOrientation(VhBody* body, const GrV3d* up, const GrV3d* forward);
void VhBody_SetPose(VhBody* body, const GrV3d* position, const GrV3d* up, const GrV3d* forward);
// The body's origin.
void VhBody_GetPosition(const VhBody* body, GrV3d* position);
// Either output may be null.
void VhBody_GetOrientation(const VhBody* body, GrV3d* forward, GrV3d* up);
// Its centre of mass in the world: the point the library's joints of
// bodies without a point of their own (frames, two-axis and distance
// joints) hold.
void VhBody_GetCentreOfMass(const VhBody* body, GrV3d* centre);
// World box around the body's shapes at its current pose.
void VhBody_GetBounds(const VhBody* body, GrV3d* low, GrV3d* high);
// Builds the bounding-volume tree of each mesh shape of a body now rather
// than when the body first enters a world, so that a body kept aside at load
// (to be swapped in during a race) costs nothing then. Null is ignored.
void VhBody_PrepareCollision(VhBody* body);

// ---- Motion ----------------------------------------------------------------------

void VhBody_GetLinearVelocity(const VhBody* body, GrV3d* out);
void VhBody_SetLinearVelocity(VhBody* body, const GrV3d* velocity);
void VhBody_GetAngularVelocity(const VhBody* body, GrV3d* out);
void VhBody_SetAngularVelocity(VhBody* body, const GrV3d* velocity);
float VhBody_GetSpeed(const VhBody* body);
void VhBody_ZeroVelocity(VhBody* body);
// Linear velocity += impulse x inverse mass.
void VhBody_ApplyImpulse(VhBody* body, const GrV3d* impulse);
// As VhBody_ApplyImpulse, and the angular velocity changes by the inverse
// world inertia times (point - centre of mass) x impulse.
void VhBody_ApplyImpulseAtPoint(VhBody* body, const GrV3d* impulse, const GrV3d* point);
// Both velocities times (1 - factor).
void VhBody_DampVelocity(VhBody* body, float factor);
// Rescales the linear velocity to `maximum` when it is faster.
void VhBody_ClampSpeed(VhBody* body, float maximum);
// Component i of the linear velocity times (1 - factor x weights[i]).
void VhBody_DampLinearVelocityPerAxis(VhBody* body, const GrV3d* weights, float factor);

// ---- Properties and flags --------------------------------------------------------

// Mass 0 fixes the body for good.
void VhBody_SetMass(VhBody* body, float mass);
float VhBody_GetMass(const VhBody* body);
void VhBody_SetRestitution(VhBody* body, float restitution);
float VhBody_GetRestitution(const VhBody* body);
void VhBody_SetFriction(VhBody* body, float friction);
float VhBody_GetFriction(const VhBody* body);
// The owning game object (the library body's user data).
void VhBody_SetOwner(VhBody* body, void* owner);
void* VhBody_GetOwner(const VhBody* body);
// The game object owning the body of a collidable (null for none).
void* VhBody_GetOwnerFromCollidable(const phShape* collidable);
// Holds the body still (stopped and out of the simulation) or lets it move
// again; a body of mass 0 stays fixed either way.
void VhBody_SetFixed(VhBody* body, int32_t fixed);
// 1 while held by VhBody_SetFixed.
int32_t VhBody_IsFixed(const VhBody* body);
// 1 while the body is awake (simulated).
int32_t VhBody_GetFlag2(const VhBody* body);
// 1 unless the body has mass 0 or is held.
int32_t VhBody_IsMovable(const VhBody* body);
// Wakes (or sends to sleep) a body that does not have mass 0.
void VhBody_SetActive(VhBody* body, int32_t active);
// Collidables that report overlaps instead of being pushed apart.
void VhBody_SetPhantom(VhBody* body, int32_t phantom);
int32_t VhBody_IsPhantom(const VhBody* body);
// The group word of every collidable: bit k makes it a member of group k + 1.
void VhBody_SetCollisionGroup(VhBody* body, uint32_t groups);
// No turning about local axis 0, 1 or 2 can come from impulses; other axes
// are ignored.
void VhBody_SetSpinLimit(VhBody* body, int32_t axis);
// Moves the centre of mass by `delta` in the body's frame, keeping its origin.
void VhBody_ShiftCentreOfMass(VhBody* body, const GrV3d* delta);
// Keeps a movable body awake while holders want it (on) or drops one holder
// (off, not below none).
void VhBody_KeepAwake(VhBody* body, int32_t on);

// ---- Placement test --------------------------------------------------------------

// Places the body (position, up, forward), wakes it and runs collision
// detection for it alone. Overlapping anything (or a phantom): one event of
// type 3 per pair through the space's event registry, result 0. Otherwise,
// touching within the tolerance: for each contact, a movable other body is
// pushed away with the impulse `push` along the contact normal (when push is
// above 0) and one event of type 2 is sent, result 1. Nothing near: 2.
int32_t VhBody_PlaceAndTest(VhWorld* world, VhBody* body, const GrV3d* position, const GrV3d* up, const GrV3d* forward,
                            float push);
