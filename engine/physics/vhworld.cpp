/*
 * Keeps the engine's pools of physics records beside the library world they act on, and carries
 * poses from that world into scene frames. VhWorld_InitSystem has to come first, since
 * VhWorld_Create takes its record from the pool made there and starts the library when g_system
 * says it is not running. VhWorld_AddBody enters a body in three places, the synchronised list,
 * the collection and the collision facade, and VhWorld_RemoveBody takes it out of the same three.
 * VhWorld_Step advances the library and then walks the synchronised list with
 * VhWorld_SyncBodyFrame. Teardown runs the other way round: the pooled records go first, while the
 * library world they refer to still exists, then the tracker and the library objects.
 */
#include "engine/physics/vhworld.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhconstraint.h"
#include "engine/physics/vhfpu.h"
#include "engine/physics/vhmemory.h"
#include "engine/physics/vhraycastvehicle.h"
#include "physics/base/system.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/contacttracker.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/resolution.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/solveraction.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/geometry.h"

namespace {

constexpr float kSubstepsPerSecond = 50.0f;
constexpr float kGravity = -9.81f;
constexpr float kCollisionTolerance = 0.1f;
constexpr float kFreezeShortPeriod = 0.2f;
constexpr float kFreezeLongPeriod = 10.0f;
constexpr int32_t kResolutionType = 2;
// Attaching and detaching have to pass the same code, or the detach would ask for a tracking that
// was not added.
constexpr int32_t kTrackingCode = 2;
// Below this angle (radians) a body's rotation is copied as the identity.
constexpr float kSmallestAngle = 0.01f;

// Process: VhWorld_InitSystem .. VhWorld_ShutdownSystem.
struct WorldSystem {
    // Pool of VhWorld records; a non-null pointer also tells VhWorld_InitSystem that the pool is
    // already made.
    ObjectList* worlds;
    // Cleared whenever a world is destroyed, because that quits the library; the next
    // VhWorld_Create then runs init again.
    bool libraryStarted;
    float timeValue; // contact-tracking rate handed to attached collidables
};
WorldSystem g_system;

} // namespace

// ---- Registry and library world -------------------------------------------------

VhObjectRegistry::~VhObjectRegistry() { Clear(); }

// Takes the first object afresh on each round instead of holding an iterator, so a destructor that
// erases other objects from the registry meanwhile does not upset the loop.
void VhObjectRegistry::Clear()
{
    // Each object is taken out before it is told and deleted, so that nothing
    // its destruction sets off finds it here again.
    while (!m_objects.empty()) {
        phBaseObject* object = *m_objects.begin();
        m_objects.erase(m_objects.begin());
        if (auto* linked = dynamic_cast<phBroadcasterBase*>(object))
            phNotifyLinkedObjects(linked, PH_LINK_EVENT_DESTROYED);
        delete object;
    }
}

// The registry's own destructor runs Clear, so this one delete also ends the world, space,
// collection, solver and facade that BuildSdkWorld inserted. The plain pointers to them need no
// delete of their own.
VhSdkWorld::~VhSdkWorld() { delete registry; }

// ---- System ------------------------------------------------------------------------

void VhWorld_InitSystem()
{
    VhMemory_InstallHooks();
    // A second call keeps the existing pool and the worlds in it, and only the time value goes
    // back to 0.
    if (!g_system.worlds) g_system.worlds = List_Create(sizeof(VhWorld), 4);
    g_system.timeValue = 0.0f;
}

void VhWorld_ShutdownSystem()
{
    uint32_t count = 0;
    // VhWorld_Destroy gives its record back to this pool, so the loop runs over a copied array of
    // entries, which is freed afterwards.
    void** worlds = List_ToArray(g_system.worlds, &count);
    for (uint32_t i = 0; i < count; ++i) VhWorld_Destroy(static_cast<VhWorld*>(worlds[i]));
    Mem_Free(worlds);
    List_Destroy(&g_system.worlds);
    phBaseSystem::quit();
    g_system.libraryStarted = false;
}

// ---- Creation and destruction ------------------------------------------------------

namespace {

// Makes a list and reserves room only when asked to; with a reserve of 0 the list starts without
// reserved room and grows on use. Returns null when the list cannot be made, which VhWorld_Create
// checks for all its pools at once.
ObjectList* Pool(uint32_t entrySize, uint32_t reserve)
{
    ObjectList* list = List_Create(entrySize, 4);
    if (list && reserve) List_Reserve(list, reserve);
    return list;
}

// Builds the library side from the outside in: world, subspace, collection, solver action, then
// the collision facade. Each object is attached to its holder as soon as it exists, and all five
// go into the registry at the end, which from then on owns them.
VhSdkWorld* BuildSdkWorld()
{
    VhSdkWorld* sdk = phNew<VhSdkWorld>(MEMCLASS_WORLD);
    sdk->world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
    // The world steps on this thread: its scratch set up now, not in the
    // step that first needs it.
    phPrepareThreadScratch();

    sdk->space = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
    // Chosen before resolutionStrategy is looked at below, so that the warm start is switched off
    // on the strategy this choice leaves in place.
    sdk->space->setResolutionType(kResolutionType);
    // The karts' contacts start each step from zero, not from the forces
    // they carried: carried forces hold karts pressed together and against
    // a wall in a crowd, so that more of them sit there for the 3 s after
    // which the race puts a kart back on the route.
    if (auto* impulses = dynamic_cast<phImpulseResolution*>(sdk->space->resolutionStrategy)) impulses->warmStart = 0;
    sdk->world->addSubspace(sdk->space);
    const float gravity[4] = {0.0f, kGravity, 0.0f, 0.0f};
    sdk->space->setGravity(gravity);
    // The freeze periods are set only when the subspace has a freeze checker; without one the step
    // is left as it is.
    if (sdk->space->freezeChecker) {
        sdk->space->freezeChecker->shortPeriod = kFreezeShortPeriod;
        sdk->space->freezeChecker->longPeriod = kFreezeLongPeriod;
    }

    sdk->collection = phNew<phWorldCollection>(MEMCLASS_BODY);
    sdk->space->addCollection(sdk->collection, false);
    sdk->collection->setIntegratorMode(0);

    sdk->solver = phNew<phConstraintSolverAction>(MEMCLASS_ACTION);
    sdk->collection->addMember(sdk->solver, 0);

    sdk->facade = phNew<phCollisionFacade>(MEMCLASS_COLLISION, kCollisionTolerance);
    sdk->space->setCollisionFacade(sdk->facade);

    // The contact tracker is not among the registered objects: VhWorld_Create makes it later and
    // VhWorld_Destroy deletes it by hand.
    sdk->registry = phNew<VhObjectRegistry>(MEMCLASS_WORLD);
    for (phBaseObject* o : {static_cast<phBaseObject*>(sdk->world), static_cast<phBaseObject*>(sdk->space),
                            static_cast<phBaseObject*>(sdk->collection), static_cast<phBaseObject*>(sdk->solver),
                            static_cast<phBaseObject*>(sdk->facade)})
        sdk->registry->Insert(o);
    return sdk;
}

// Frees the entries of a pool through `destroy` (from a copy of the entry
// list, since each destroy frees its entry), then the pool.
template <typename Entry, typename Destroy>
void EmptyPool(ObjectList*& pool, Destroy destroy)
{
    uint32_t count = 0;
    void** entries = List_ToArray(pool, &count);
    for (uint32_t i = 0; i < count; ++i) destroy(static_cast<Entry*>(entries[i]));
    Mem_Free(entries);
    List_Destroy(&pool);
}

} // namespace

VhWorld* VhWorld_Create(const uint32_t capacities[4])
{
    VhWorld* world = static_cast<VhWorld*>(List_Alloc(g_system.worlds));
    if (!world) return nullptr;
    // The library is started here rather than in VhWorld_InitSystem, because destroying a world
    // quits it and a replacement world needs it running again before its first phNew.
    if (!g_system.libraryStarted) {
        phBaseSystem::init();
        g_system.libraryStarted = true;
    }
    world->bodies = Pool(sizeof(VhBody), capacities[kVhCapacityBodies]);
    world->synchronised = Pool(sizeof(VhBody*), capacities[kVhCapacitySynchronised]);
    // The words and constraints pools have no entry in `capacities`, so they reserve nothing and
    // grow on use.
    world->words = Pool(sizeof(uint32_t), 0);
    world->constraints = Pool(sizeof(VhConstraint), 0);
    world->models = Pool(sizeof(VhPhysicalModel), capacities[kVhCapacityModels]);
    // The record's size comes from the vehicle code at run time, so a change to that record needs
    // no change here.
    world->vehicles = Pool(VhRaycastVehicle_GetRecordSize(), capacities[kVhCapacityVehicles]);
    // One check covers all six pools. The record is still without sdk and tracker at this point,
    // which is why VhWorld_Destroy tests sdk before it reaches for the space.
    if (!world->bodies || !world->synchronised || !world->words || !world->constraints || !world->models ||
        !world->vehicles) {
        VhWorld_Destroy(world);
        return nullptr;
    }
    world->sdk = BuildSdkWorld();
    // The tracker is built on the space's event registry and the space itself, so the space has to
    // exist before it and outlive it.
    world->tracker =
        phNew<phContactTrackingListener>(MEMCLASS_EVENT, world->sdk->space->getEventRegistry(), world->sdk->space);
    world->sdk->space->setCollisionListener(world->tracker);
    return world;
}

int32_t VhWorld_Destroy(VhWorld* world)
{
    if (!world) return -1;
    // The pooled records are emptied before the sdk is deleted, since their destroy functions are
    // handed the world and may still reach its library objects.
    EmptyPool<VhRaycastVehicle>(world->vehicles, [world](VhRaycastVehicle* v) { VhRaycastVehicle_Destroy(world, &v); });
    List_Destroy(&world->synchronised);
    EmptyPool<VhBody>(world->bodies, [world](VhBody* b) { VhBody_Destroy(world, b); });
    List_Destroy(&world->words);
    EmptyPool<VhConstraint>(world->constraints, [world](VhConstraint* c) { VhConstraint_Destroy(world, c); });
    EmptyPool<VhPhysicalModel>(world->models, [](VhPhysicalModel* m) { delete m->geometry; });
    // The space lets go of the listener before the tracker is deleted, so it is not left with a
    // pointer to a dead object while the sdk is torn down. The tracker in turn goes before the
    // sdk, whose space it was built on.
    if (world->sdk) world->sdk->space->setCollisionListener(nullptr);
    delete world->tracker;
    delete world->sdk;
    List_Free(g_system.worlds, world);
    const int32_t result = phBaseSystem::quit();
    g_system.libraryStarted = false;
    return result;
}

// Unlike EmptyPool this leaves the pool itself standing, so new constraints can be made in the
// same world afterwards. Each one is first taken out of the simulation and then destroyed; the
// walk uses a copied array because destroying frees the entry.
void VhWorld_DestroyConstraints(VhWorld* world)
{
    if (!world) return;
    uint32_t count = 0;
    void** entries = List_ToArray(world->constraints, &count);
    for (uint32_t i = 0; i < count; ++i) {
        VhConstraint* c = static_cast<VhConstraint*>(entries[i]);
        VhConstraint_Remove(world, c);
        VhConstraint_Destroy(world, c);
    }
    Mem_Free(entries);
}

void VhWorld_RegisterObject(VhWorld* world, phBaseObject* object)
{
    if (world && object) world->sdk->registry->Insert(object);
}

void VhWorld_UnregisterObject(VhWorld* world, phBaseObject* object)
{
    if (world && object) world->sdk->registry->Erase(object);
}

void VhWorld_RemoveAction(VhWorld* world, uint32_t collection, phBroadcasterBase* action)
{
    if (!world || !action) return;
    phSubspace* space = world->sdk->space;
    // The unsigned comparison accepts indices from 0 to the number of collections less one; any
    // other index ends the call without touching the action.
    if (collection >= uint32_t(space->getNumCollections())) return;
    // Collections drop a member that tells them it leaves.
    phRigidCollection* owner = space->getCollection(int32_t(collection));
    // The collection is told that the action dies although it lives on. Nothing here deletes it,
    // so its owner stays responsible for it.
    owner->onLinkEvent(action, 1, PH_LINK_EVENT_DESTROYED);
    // Repeated until no entry for this collection is left, since the action may be linked to it
    // more than once. A leftover entry would have the action notify a collection it no longer
    // belongs to.
    while (action->removeLinkEntry(owner)) {
    }
}

// ---- Step ----------------------------------------------------------------------------

int32_t VhWorld_SubstepCount(float dt)
{
    // Written as a negated comparison so that a NaN dt also gives 0 sub-steps, and VhWorld_Step
    // then leaves the world's time untouched.
    if (!(dt > 0.0f)) return 0;
    if (dt > kVhWorldMaxStepTime) dt = kVhWorldMaxStepTime;
    // Rounded up, so a sub-step does not cover more than 1/50 s: a frame of 1/60 s gives 0.83 and
    // so 1 sub-step, a frame of 1/30 s gives 1.67 and so 2.
    return static_cast<int32_t>(std::ceil(dt * kSubstepsPerSecond));
}

void VhWorld_Step(VhWorld* world, float dt)
{
    if (!world) return;
    const int32_t substeps = VhWorld_SubstepCount(dt);
    if (substeps > 0) {
        // The clamp is the one VhWorld_SubstepCount applies. Both have to agree, or the added time
        // would be spread over a sub-step count meant for another length.
        world->time += dt > kVhWorldMaxStepTime ? kVhWorldMaxStepTime : dt;
        phWholeAndFraction clock;
        // The library is given the absolute time to reach, not the length of the frame, so
        // world->time has to be advanced before this.
        clock.set(world->time);
        // The floating-point precision setting is changed for the library's step alone and put to
        // 0 again straight after it, so the frame copies below run outside it.
        VhFpu_SetPrecision(3);
        world->sdk->world->step(clock, substeps);
        VhFpu_SetPrecision(0);
    }
    // Runs even when no sub-step was made, so a body placed by hand during a zero-length frame
    // still shows up in its frame.
    List_ForEach(world->synchronised, VhWorld_SyncBodyFrame, world);
}

namespace {

// The frame copy writes the body's world pose into the frame's local
// matrix, which is only right when the frame's parent space is the world.
void CheckParentAtIdentity(Frame* frame)
{
#ifdef VOST_VALIDATE
    // Only builds with VOST_VALIDATE pay for this check. A frame without a parent passes, and so
    // does a parent whose sixteen matrix elements are all within 1e-5 of the identity.
    Frame* parent = Frame_GetParent(frame);
    if (!parent) return;
    Matrix4 m;
    Frame_GetWorldMatrix(parent, &m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m.m[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-5f) {
                std::fprintf(stderr, "%s: a synchronised body's frame has a parent away from the identity\n", __func__);
                std::abort();
            }
#else
    (void)frame;
#endif
}

} // namespace

int32_t VhWorld_SyncBodyFrame(void* entry, void*)
{
    // The list holds pointers to bodies, so the entry is the address of a slot and needs one more
    // dereference.
    VhBody* body = *static_cast<VhBody**>(entry);
    if (!body || !body->frame) return 0;
    // A body that has not moved since its last copy (a sleeping one) leaves
    // its frame as that copy left it, unless something else moved the frame.
    const uint32_t version = body->body->transformVersion + 1;
    const float* row = body->frame->local.m[3];
    const float* copied = body->copiedPosition;
    // The copy is skipped only if the version, the frame and the flags all match the last copy and
    // the frame's translation row still holds the copied position. The position test is left out
    // when the flags keep the frame's own position, as the row is then not ours to compare.
    if (version == body->copiedVersion && body->frame == body->copiedFrame && body->frameFlags == body->copiedFlags &&
        ((body->frameFlags & kVhBodyKeepFramePosition) ||
         (row[0] == copied[0] && row[1] == copied[1] && row[2] == copied[2])))
        return 0;
    CheckParentAtIdentity(body->frame);
    phVector4 position;
    phQuaternion q;
    body->body->getPosition(position, q);
    body->copiedVersion = version;
    body->copiedFrame = body->frame;
    body->copiedFlags = body->frameFlags;
    body->copiedPosition[0] = position.x;
    body->copiedPosition[1] = position.y;
    body->copiedPosition[2] = position.z;

    if (!(body->frameFlags & kVhBodyKeepFrameRotation)) {
        GrV3d axis{0.0f, 1.0f, 0.0f};
        // The absolute value takes the shorter of the two turns a quaternion stands for, so the
        // angle lies between 0 and pi. The cap at 1 keeps acos in its domain when rounding pushes
        // w slightly past it. For w = 0.7071 the angle is 2 x 0.7854 = 1.5708.
        float angle = 2.0f * std::acos(std::fabs(q.w) > 1.0f ? 1.0f : std::fabs(q.w));
        if (!std::isfinite(angle) || std::fabs(angle) < kSmallestAngle) {
            angle = 0.0f;
        } else {
            // sin of the half angle, which turns the vector part into the axis. It cannot be near
            // zero here because small angles took the branch above, and that branch also catches w
            // beyond 1, where this root would be NaN.
            float s = std::sqrt(1.0f - q.w * q.w);
            // A negative w had its sign dropped for the angle, so the axis is turned round to
            // match: q and -q are the same rotation and give the same axis and angle.
            if (q.w < 0.0f) s = -s;
            axis = {q.x / s, q.y / s, q.z / s};
            if (Maths_Vec3Length(&axis) > 0.0f) Maths_Vec3Normalize(&axis);
            if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f) axis = {0.0f, 1.0f, 0.0f};
        }
        // The frame's matrix applies row vectors, so the library's rotation
        // by +angle is the engine's matrix of -angle.
        Frame_SetRotation(body->frame, &axis, -angle);
    }
    if (!(body->frameFlags & kVhBodyKeepFramePosition)) {
        const GrV3d p{position.x, position.y, position.z};
        Frame_SetPosition(body->frame, &p);
    }
    return 0;
}

void VhWorld_SetGravity(VhWorld* world, const GrV3d* gravity)
{
    if (!world || !gravity) return;
    const float g[4] = {gravity->x, gravity->y, gravity->z, 0.0f};
    world->sdk->space->setGravity(g);
}

VhSdkWorld* VhWorld_GetSdkWorld(VhWorld* world) { return world ? world->sdk : nullptr; }

// ---- Bodies in the world -----------------------------------------------------------

namespace {

// The synchronised-list entry holding `body`, or null.
VhBody** FindSynchronised(VhWorld* world, const VhBody* body)
{
    // List_ForEach stops at the entry for which the callback returns non-zero and hands that entry
    // back. The result is the slot in the list, which List_Free needs, not the body.
    return static_cast<VhBody**>(List_ForEach(
        world->synchronised, [](void* entry, void* wanted) { return *static_cast<VhBody**>(entry) == wanted ? 1 : 0; },
        const_cast<VhBody*>(body)));
}

} // namespace

void VhWorld_SetBodySynchronised(VhWorld* world, VhBody* body, int32_t on)
{
    if (!world || !body) return;
    VhBody** entry = FindSynchronised(world, body);
    if (on && !entry) {
        // When no entry can be allocated the body is left out of the list without a report;
        // VhWorld_IsBodySynchronised then answers 0.
        if (VhBody** added = static_cast<VhBody**>(List_Alloc(world->synchronised))) *added = body;
    } else if (!on && entry) {
        List_Free(world->synchronised, entry);
    }
}

int32_t VhWorld_IsBodySynchronised(VhWorld* world, const VhBody* body)
{
    return world && body && FindSynchronised(world, body) ? 1 : 0;
}

void VhWorld_AddBody(VhWorld* world, VhBody* body, const GrV3d* position, const GrV3d* forward, const GrV3d* up)
{
    if (!world || !body) return;
    VhWorld_SetBodySynchronised(world, body, 1);
    VhBody_ZeroVelocity(body);
    const GrV3d origin = position ? *position : GrV3d{0.0f, 0.0f, 0.0f};
    if (forward && up) {
        // The pose is set before the body joins the collection and the facade below, so neither
        // takes it in at its former place.
        VhBody_SetPose(body, &origin, up, forward);
    } else {
        body->body->setPositionAndRotation({origin.x, origin.y, origin.z}, phIdentityQuaternion);
    }
    world->sdk->collection->addBody(body->body);
    world->sdk->facade->addBody(body->body);
}

void VhWorld_RemoveBody(VhWorld* world, VhBody* body)
{
    if (!world || !body) return;
    VhWorld_SetBodySynchronised(world, body, 0);
    phRigidBody* rb = body->body;
    phCollisionManager* manager = world->sdk->facade->getManager();
    for (phShape* shape : rb->getShapes()) {
        // Each shape is its own collidable in the manager, so they are removed one by one, and
        // their link entries to the manager are dropped until none is left.
        manager->removeCollidable(shape);
        while (shape->removeLinkEntry(manager)) {
        }
    }
    // A body in no collection skips this part. The local pointer keeps the collection at hand for
    // the link entries, whatever onLinkEvent does to rb->owner.
    if (rb->owner) {
        phRigidCollection* owner = rb->owner;
        owner->onLinkEvent(rb, 0, PH_LINK_EVENT_DESTROYED);
        while (rb->removeLinkEntry(owner)) {
        }
        rb->owner = nullptr;
    }
}

// ---- Collision filtering -----------------------------------------------------------

void VhWorld_DisableCollisionPair(VhWorld* world, VhBody* a, VhBody* b)
{
    if (world && a && b) world->sdk->facade->disableCollisions(a->body, b->body);
}

void VhWorld_EnableCollisionPair(VhWorld* world, VhBody* a, VhBody* b)
{
    if (world && a && b) world->sdk->facade->enableCollisions(a->body, b->body);
}

void VhWorld_SetGroupPairBit(VhWorld* world, int32_t a, int32_t b)
{
    if (world) world->sdk->facade->setGroupPairBit(a, b);
}

void VhWorld_ClearGroupPairBit(VhWorld* world, int32_t a, int32_t b)
{
    if (world) world->sdk->facade->clearGroupPairBit(a, b);
}

uint32_t VhWorld_GetGroupRow(VhWorld* world, int32_t a)
{
    // An index outside 1..32 gives 0, the row of a group that collides with nothing. In a valid
    // row, group 5 is tested with bit 4, that is (row >> 4) & 1.
    if (!world || a < 1 || a > 32) return 0;
    return world->sdk->facade->getManager()->getGroupRow(a);
}

void VhWorld_AttachBodyCollidables(VhWorld* world, VhBody* body)
{
    if (!world || !body) return;
    // The time value is read at this moment, so a later VhWorld_SetTimeValue affects only
    // collidables attached after it.
    for (phShape* shape : body->body->getShapes())
        world->tracker->addTracking(shape, nullptr, g_system.timeValue, 0.0f, kTrackingCode);
}

void VhWorld_DetachBodyCollidables(VhWorld* world, VhBody* body)
{
    if (!world || !body) return;
    for (phShape* shape : body->body->getShapes()) world->tracker->removeTracking(shape, kTrackingCode);
}

void VhWorld_SetTimeValue(float value) { g_system.timeValue = value; }

float VhWorld_GetTimeValue() { return g_system.timeValue; }
