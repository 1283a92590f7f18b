// Physics worlds: the engine's side of one physics library world (its
// simulation space, body collection, constraint solver, collision facade and
// contact tracker), the pools of the bodies, constraints, physical models and
// vehicles made in it, and the step that advances it and then moves every
// synchronised body's scene frame to the body's pose.
//
// The game makes one world at start, steps it once a frame and replaces it
// through destroy and create. The physics library is started by the first
// world created and quit by every world destroyed, so a later world starts
// it afresh.
#pragma once

#include <cstdint>
#include <set>

#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "render/core/matrix.h"

struct ObjectList;
struct VhBody;
class phWorld;
class phPhantomSubspace;
class phWorldCollection;
class phCollisionFacade;
class phConstraintSolverAction;
class phContactTrackingListener;

// Every library object the layer made for one world, in ascending address
// order. Clearing it (and destroying it) first tells each object's holders
// that the object dies, then deletes it.
class VhObjectRegistry : public phBaseObject {
public:
    ~VhObjectRegistry() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_WORLD; }

    void Insert(phBaseObject* object) { m_objects.insert(object); }
    // Takes the object out without deleting it.
    void Erase(phBaseObject* object) { m_objects.erase(object); }
    bool Contains(phBaseObject* object) const { return m_objects.count(object) != 0; }
    size_t Size() const { return m_objects.size(); }
    void Clear();

private:
    std::set<phBaseObject*, std::less<phBaseObject*>, phStlAllocator<phBaseObject*, MEMCLASS_CONTAINER>> m_objects;
};

// The library objects of one world. Deleting it deletes its registry and so
// every library object still registered.
class VhSdkWorld : public phBaseObject {
public:
    ~VhSdkWorld() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_WORLD; }

    phWorld* world = nullptr;
    phPhantomSubspace* space = nullptr;
    phWorldCollection* collection = nullptr; // body collection 0
    phCollisionFacade* facade = nullptr;     // tolerance 0.1
    phConstraintSolverAction* solver = nullptr;
    VhObjectRegistry* registry = nullptr;
};

// Capacities given to VhWorld_Create, in this order.
enum : uint32_t { kVhCapacityBodies, kVhCapacitySynchronised, kVhCapacityModels, kVhCapacityVehicles };

// World record (entry of the world pool; zeroed at creation).
struct VhWorld {
    ObjectList* bodies;      // VhBody handles
    ObjectList* constraints; // VhConstraint records
    ObjectList* words;       // one-word records; only emptied with the world
    ObjectList* models;      // VhPhysicalModel records
    ObjectList* vehicles;    // vehicle records
    VhSdkWorld* sdk;
    float time;                         // simulated seconds
    phContactTrackingListener* tracker; // the space's collision listener
    ObjectList* synchronised;           // VhBody* entries whose frames follow their bodies
};

// Creates the world pool and sets the physics time value to 0. Installs the
// engine's allocator as the library's memory hooks, so it must run before
// anything is made in the library.
void VhWorld_InitSystem();
// Destroys every world left, the pool, and quits the library.
void VhWorld_ShutdownSystem();

// A new world: gravity (0, -9.81, 0), a phantom subspace resolving by
// strategy 2, a world collection holding the constraint-solver action, a
// collision facade of tolerance 0.1 and a contact tracker. `capacities`
// (indexed by kVhCapacity*) are the room reserved in the pools, which grow
// beyond it. Null when the system is not initialised or memory runs out.
VhWorld* VhWorld_Create(const uint32_t capacities[4]);
// Destroys the world's vehicles, bodies, constraints and physical models and
// every library object, frees the record and quits the library. Returns the
// library's quit result (0); -1 for a null world.
int32_t VhWorld_Destroy(VhWorld* world);
// Removes and destroys every constraint of the world.
void VhWorld_DestroyConstraints(VhWorld* world);

// The longest frame one step simulates, in seconds: a longer one is taken as
// this long (the world runs slow rather than in steps too coarse to hold).
constexpr float kVhWorldMaxStepTime = 0.1f;

// Sub-steps a frame of dt seconds is simulated in: ceil(min(dt,
// kVhWorldMaxStepTime) x 50), 0 for dt <= 0.
int32_t VhWorld_SubstepCount(float dt);
// One frame: dt is clamped to kVhWorldMaxStepTime and added to the world's time, the
// library steps to that time in VhWorld_SubstepCount(dt) sub-steps (no step
// for dt <= 0), then every synchronised body's frame takes its pose.
void VhWorld_Step(VhWorld* world, float dt);
// The frame copy of one synchronised-list entry (a VhBody*), with the
// ListCallback shape (`world` is not read). Unless kept by the body's frame
// flags, the frame's local rotation becomes the body's (the identity about
// (0, 1, 0) within 0.01 radians of it) and its local position the body's
// origin. The frame's parent, when it has one, must be at the identity.
// Returns 0 so that a list walk goes on.
int32_t VhWorld_SyncBodyFrame(void* entry, void* world);

void VhWorld_SetGravity(VhWorld* world, const GrV3d* gravity);
VhSdkWorld* VhWorld_GetSdkWorld(VhWorld* world);

// Registers a library object made for the world (VhObjectRegistry), or takes
// it out again without deleting it.
void VhWorld_RegisterObject(VhWorld* world, phBaseObject* object);
void VhWorld_UnregisterObject(VhWorld* world, phBaseObject* object);
// Takes an action out of body collection `collection` (nothing when it is
// not a member or there is no such collection).
void VhWorld_RemoveAction(VhWorld* world, uint32_t collection, phBroadcasterBase* action);

// ---- Bodies in the world ---------------------------------------------------------

// Puts the body into the synchronised list (once), stops it, places it at
// `position` looking along `forward` with `up` (the identity when either is
// null) and adds it to body collection 0 and to collision detection.
void VhWorld_AddBody(VhWorld* world, VhBody* body, const GrV3d* position, const GrV3d* forward, const GrV3d* up);
// Takes the body out of the synchronised list, its collection and collision
// detection; the body stays alive and can be added again.
void VhWorld_RemoveBody(VhWorld* world, VhBody* body);
// Adds (once, on != 0) or removes the body in the synchronised list only.
void VhWorld_SetBodySynchronised(VhWorld* world, VhBody* body, int32_t on);
// 1 when the body is in the synchronised list.
int32_t VhWorld_IsBodySynchronised(VhWorld* world, const VhBody* body);

// ---- Collision filtering ---------------------------------------------------------

// No collisions (or collisions again) between every collidable of A and
// every collidable of B.
void VhWorld_DisableCollisionPair(VhWorld* world, VhBody* a, VhBody* b);
void VhWorld_EnableCollisionPair(VhWorld* world, VhBody* a, VhBody* b);
// The symmetric 32 x 32 group matrix: groups a and b (1..32) may collide.
// A group outside 1..32 makes the call do nothing.
void VhWorld_SetGroupPairBit(VhWorld* world, int32_t a, int32_t b);
void VhWorld_ClearGroupPairBit(VhWorld* world, int32_t a, int32_t b);
// Row a (1..32) of the group matrix: bit b-1 set when a and b may collide.
uint32_t VhWorld_GetGroupRow(VhWorld* world, int32_t a);

// Every collidable of the body reports its contacts to the contact tracker
// (code 2, at most the physics time value reports a second), or no longer.
void VhWorld_AttachBodyCollidables(VhWorld* world, VhBody* body);
void VhWorld_DetachBodyCollidables(VhWorld* world, VhBody* body);
void VhWorld_SetTimeValue(float value);
float VhWorld_GetTimeValue();
