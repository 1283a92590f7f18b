/*
 * Creates, updates and destroys game objects, each a pool record that ties a frame to an optional
 * visual, physics body, shadow and set of callbacks. Object_Create and Object_Instantiate fill a
 * record, bind it to its frame and body, and run its constructor once it is complete.
 * Object_Destroy acts at once or, while a hold is taken, queues the object until the last hold is
 * released; the walks over a pool take such a hold. The manager holds the pool slots, physics
 * world and shared values that teardown uses, so it has to outlive the objects.
 */
#include "engine/objects/object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/objectdef.h"
#include "engine/objects/object_local.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"

namespace {

// Level session: Object_InitManager .. Object_ShutdownManager.
ObjectManager* g_manager;

// Held destruction; lives as long as the process (empty between walks).
struct Holds {
    // Holds nest: a constructor run inside an update walk takes a second one, and nothing is freed
    // until the count is back at 0.
    uint32_t depth;      // holds taken
    uint32_t eventScope; // 1 while collision events hold one
    Object* first;       // queued objects, oldest first
    Object* last;
    // Indexed like the manager's slots: a pool taken out of slot i waits in pools[i].
    ObjectList* pools[kObjectWorldSlots]; // slot pools to destroy once the queue is done
};
Holds g_holds;

constexpr float kShadowProbeDepth = 2000.0f;
constexpr float kShadowLift = 0.05f;                  // above the ground hit
constexpr float kShadowFallbackLift = 0.2f;           // above the object itself
constexpr GrRGBA kShadowColour = {255, 255, 255, 64}; // white at a quarter

// Level-of-detail score thresholds: below the first the full model shows,
// below the n-th (n = 1..4) LOD n - 1 when the object has that many.
constexpr float kLodFull = 6400.0f;
// With two levels a score of 9000 gives LOD 0 and 15000 gives LOD 1. With one level 15000 fits no
// entry it has a level for, so the last level, LOD 0, is used.
constexpr float kLodThresholds[4] = {10000.0f, 19600.0f, 32400.0f, 40000.0f};
// Just above the last threshold, so that Object_LodForScore falls through to the coarsest level.
constexpr float kLodBehind = 40001.0f;
// Half of kLodFull: the sideways factor in Object_LodScore stays below 2, so an object in front of
// the viewer just past this score still shows its full model.
constexpr float kLodNear = 3200.0f;
constexpr uint32_t kLodHiddenFrameFlags =
    kFrameFlagObjectHidden | kFrameFlagCulled | kFrameFlagSubtreeHidden | kFrameFlagSceneHidden;

VhWorld* World() { return g_manager ? g_manager->world : nullptr; }

// Leaves a mark that Object_Update clears before a callback and reads after it. The mark sits in
// the manager because the object itself may already be freed by then.
void SetDestroyed()
{
    if (g_manager) g_manager->destroyed = 1;
}

} // namespace

namespace {

// ---- Creation helpers ----------------------------------------------------------------

void CopyText(char* out, const char* text) { std::snprintf(out, kObjectNameSize, "%s", text ? text : ""); }

// The frame takes the model file's name: the text before ".lwo", after its
// last '\'.
void NameFrameAfterModel(Frame* frame, const char* visual)
{
    // Works on a copy, since the extension is cut off in place: "props\crate.lwo" becomes
    // "props\crate" and the frame is named "crate".
    char name[kObjectNameSize];
    CopyText(name, visual);
    if (char* ext = String_FindSubstring(name, ".lwo")) *ext = '\0';
    const char* slash = std::strrchr(name, '\\');
    Frame_SetName(frame, slash ? slash + 1 : name);
}

// Loads "<base>_LOD<i>.lwo" (models) or ".lws" (scenes, each under a new
// unparented frame) for i = 0..4, base being the visual name before its last
// '.'; the first that does not load ends the search.
void LoadLods(Object* object, const char* visual, uint32_t flags, bool scene)
{
    // For "tree.lwo" the files tried are "tree_LOD0.lwo", "tree_LOD1.lwo" and so on. If LOD0 and
    // LOD2 exist but LOD1 does not, the count is 1 and LOD2 is not looked at.
    char base[kObjectNameSize];
    CopyText(base, visual);
    if (char* dot = std::strrchr(base, '.')) *dot = '\0';
    uint32_t count = 0;
    for (; count < kObjectMaxLods; ++count) {
        // The 16 extra characters take the longest suffix, "_LOD4.lwo", even after a base that
        // fills its own buffer.
        char path[kObjectNameSize + 16];
        std::snprintf(path, sizeof path, "%s_LOD%u.%s", base, count, scene ? "lws" : "lwo");
        if (!scene) {
            if (!(object->lodModels[count] = Mesh_LoadModel(path, flags))) break;
            continue;
        }
        // A scene needs a frame to load under. It stays without a parent until Object_SelectLod
        // hangs it under the object's frame.
        Frame* lodFrame = Frame_Create(nullptr);
        LwsScene* lod = lodFrame ? Lws_Load(path, lodFrame, flags) : nullptr;
        if (!lod) {
            Frame_Destroy(&lodFrame);
            break;
        }
        object->lodFrames[count] = lodFrame;
        object->lodScenes[count] = lod;
    }
    object->lodCount = count;
}

// The visual named by the definition (no-texture-sharing switched on around
// the load when asked for, then restored).
void LoadVisual(Object* object, const ObjectDef* def)
{
    const char* name = def->visualModel;
    if (!name[0] || String_FindSubstring(name, "NOVISUAL")) return;
    // The setting is shared by all mesh loads, so the old value is kept and put back at the end.
    // The early return above comes before anything is changed.
    const int32_t sharing = Mesh_GetNoTextureSharing();
    if (def->noTextureSharing) Mesh_SetNoTextureSharing(1);
    if (String_FindSubstring(name, ".lwo")) {
        object->model = Mesh_LoadModel(name, def->visualFlags);
        Frame_SetObject(object->frame, object->model);
        LoadLods(object, name, def->visualFlags, false);
        NameFrameAfterModel(object->frame, name);
    } else if (String_FindSubstring(name, ".lws")) {
        object->sceneFrame = Frame_Create(object->frame);
        object->scene = object->sceneFrame ? Lws_Load(name, object->sceneFrame, def->visualFlags) : nullptr;
        // Without a scene the frame goes too, so that a set sceneFrame implies a loaded scene, as
        // Object_SelectLod expects when it attaches and detaches it.
        if (!object->scene) Frame_Destroy(&object->sceneFrame);
        LoadLods(object, name, def->visualFlags, true);
    } else {
        // The set "<name>ANIM": a name ending in '\\' is the set's folder.
        object->anim = Anim_Load(name, "ANIM", object->frame, g_manager ? g_manager->animTrigger : nullptr);
    }
    if (def->noTextureSharing) Mesh_SetNoTextureSharing(sharing);
}

// A sphere's radius is the number after the name's first six characters
// ("SPHERE 0.5"); none, a negative or a non-finite one gives 0.
float SphereRadius(const char* name)
{
    if (std::strlen(name) <= 6) return 0.0f;
    const float r = std::strtof(name + 6, nullptr);
    return std::isfinite(r) && r > 0.0f ? r : 0.0f;
}

VhBody* LoadBody(const ObjectDef* def, float mass)
{
    const char* name = def->physicalModel;
    if (!name[0]) return nullptr;
    // Tested before ".lwo", so a mesh file with SPHERE in its name gives a sphere, not a mesh
    // body.
    if (String_FindSubstring(name, "SPHERE")) return VhBody_CreateSphere(World(), SphereRadius(name), mass);
    if (!String_FindSubstring(name, ".lwo")) return nullptr;
    // Composite wins over convex. Object_InitDef sets convex, so a triangle body needs that field
    // cleared and composite left at 0.
    const int32_t kind = def->composite ? kVhMeshModeHullPerLayer
                         : def->convex  ? kVhMeshModeHull
                                        : kVhMeshModeTriangles;
    Frame* level = Object_GetLevelFrame();
    if (!def->scalable || !level) return VhBody_CreateMeshUnscaled(name, World(), mass, kind);
    // The scale is the length of each axis row of the level frame's matrix.
    Matrix4 m;
    Frame_CopyLocalMatrix(level, &m);
    float scale[3];
    // Taking the length of a row keeps rotation out of the result: a row of (0, 3, 4) gives a
    // scale of 5 on that axis.
    for (int i = 0; i < 3; ++i)
        scale[i] = std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    return VhBody_CreateMesh(name, World(), mass, kind, scale[0], scale[1], scale[2]);
}

// The body settings of step 6; `mass` is the definition's, negative read as 0.
void SetUpBody(Object* object, const ObjectDef* def, float mass)
{
    // Settings go to the body and are mirrored in the object's flags, which later code such as
    // Object_AddToWorld reads. Flags are or-ed in, because Object_Create may have set the shadow
    // flag already.
    VhBody* body = object->body;
    VhBody_SetMass(body, mass);
    VhBody_SetCollisionGroup(body, def->collisionGroup);
    object->collisionGroup = def->collisionGroup;
    VhBody_SetRestitution(body, def->restitution);
    VhBody_SetFriction(body, def->friction);
    VhBody_SetActive(body, def->active != 0);
    VhBody_SetPhantom(body, def->phantom != 0);
    const uint32_t spin[3] = {def->limitSpinX, def->limitSpinY, def->limitSpinZ};
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (!spin[axis]) continue;
        VhBody_SetSpinLimit(body, axis);
        // The shift relies on the three spin flags being neighbouring bits in the order X, Y, Z.
        object->flags |= kObjectFlagLimitSpinX << axis;
    }
    if (def->phantom) object->flags |= kObjectFlagPhantom;
    if (def->active) object->flags |= kObjectFlagActive;
    if (def->removeFromPickList) object->flags |= kObjectFlagNotPickable;
    // Pinning applies just to bodies with mass. A pinned definition of mass 0 gets the massless
    // flag and not the pinned one.
    if (mass > 0.0f && def->pinned) {
        VhBody_SetFixed(body, 1);
        object->flags |= kObjectFlagPinned;
    }
    if (mass <= 0.0f) object->flags |= kObjectFlagMassless;
    const GrV3d& shift = def->centreOfMassShift;
    if (shift.x != 0.0f || shift.y != 0.0f || shift.z != 0.0f) VhBody_ShiftCentreOfMass(body, &shift);
}

// Writes the two back pointers that lead from a frame or a body to its object. Object_FromFrame
// reads the first, and DestroyNow clears the second on a body that outlives the object.
void BindOwner(Object* object)
{
    Frame_SetUserValue(object->frame, reinterpret_cast<uintptr_t>(object));
    VhBody_SetOwner(object->body, object);
}

// Runs the Constructor under a hold so that the record stays readable
// whatever it destroys; 0 when it destroyed its own object, which is then
// gone (or queued) and must not be touched.
int32_t Construct(Object* object, uintptr_t argument)
{
    if (!object->constructor) return 1;
    Object_HoldDestruction();
    object->constructor(object, object->sharedValues, argument);
    // Read before the hold is released, since the release may free the record.
    const bool died = object->dying != 0;
    Object_ReleaseDestruction();
    return died ? 0 : 1;
}

// ---- Destruction ---------------------------------------------------------------------

void ReleaseVisuals(Object* object)
{
    // Each scene is destroyed before the frame it was loaded under. The caller destroys the
    // object's own frame later, so that frame is still there when the animation goes and when its
    // mesh pointer is cleared.
    for (uint32_t i = 0; i < kObjectMaxLods; ++i) {
        Mesh_Destroy(&object->lodModels[i]);
        Lws_Destroy(&object->lodScenes[i]);
        Frame_Destroy(&object->lodFrames[i]);
    }
    Lws_Destroy(&object->scene);
    Frame_Destroy(&object->sceneFrame);
    Mesh_Destroy(&object->model);
    Anim_Destroy(&object->anim);
    Frame_SetObject(object->frame, nullptr);
    object->lodCount = 0;
}

// Takes one object apart and returns its record to the pool. The destructor runs first, while
// frame, body and shared values are all still attached. The object is already marked as dying, so
// a destructor that calls Object_Destroy on it has no further effect.
void DestroyNow(Object* object)
{
    if (object->destructor) object->destructor(object, nullptr, 0);
    Object_ForgetTemplate(object);
    if (object->ownership & kObjectOwnsVisuals) ReleaseVisuals(object);
    if (object->body) {
        if (object->ownership & kObjectOwnsBody) {
            // The body leaves the pick list and the world before it is destroyed, so neither is
            // left pointing at it.
            VhPick_RemoveBody(object->body);
            VhWorld_RemoveBody(World(), object->body);
            VhBody_Destroy(World(), object->body);
        } else {
            // A body the object does not own outlives it: it no longer
            // moves the frame about to go nor names the object as owner.
            if (object->body->frame == object->frame) object->body->frame = nullptr;
            VhBody_SetOwner(object->body, nullptr);
        }
        object->body = nullptr;
    }
    // The frame goes whatever the ownership bits say, even one handed in through the definition.
    Frame_Destroy(&object->frame);
    Sprite3d_Release(&object->shadow);
    Object_ReleaseSharedValues(object->sharedValues, object->removeSharedValues);
    object->sharedValues = nullptr;
    // Comes after every use of the record, as its memory belongs to the pool again from here on.
    List_Free(object->pool, object);
    SetDestroyed();
}

void DestroyPoolNow(ObjectList* pool)
{
    // Destructors may make objects in the pool they are leaving; a few
    // rounds catch those.
    for (int round = 0; round < 4 && List_GetCount(pool) > 0; ++round) Object_DestroyAll(pool);
    List_Destroy(&pool);
}

void Flush()
{
    // The head is unlinked before it is destroyed, because a destructor may take and release a
    // hold of its own and so enter Flush again. That inner call then goes on with the next object
    // rather than the same one.
    while (g_holds.depth == 0 && g_holds.first) {
        Object* object = g_holds.first;
        g_holds.first = object->nextDying;
        if (!g_holds.first) g_holds.last = nullptr;
        DestroyNow(object);
    }
    // A destructor may have left a hold in place. The pools then wait for its release like the
    // objects do.
    if (g_holds.depth != 0) return;
    for (ObjectList*& pool : g_holds.pools)
        if (pool) {
            ObjectList* p = pool;
            // Cleared first, since DestroyPoolNow takes and releases holds and so comes back
            // through Flush, which would otherwise find the same pool again.
            pool = nullptr;
            DestroyPoolNow(p);
        }
}

int32_t DestroyEntry(void* entry, void*)
{
    // Returning 0 keeps the walk going. The walk's hold means the entry is just queued here, not
    // freed under List_ForEach.
    Object_Destroy(static_cast<Object*>(entry));
    return 0;
}

// ---- Update --------------------------------------------------------------------------

void UpdateShadow(Object* object)
{
    GrV3d p;
    Frame_GetPosition(object->frame, &p);
    const GrV3d& last = object->shadowProbe;
    const bool moved = !(object->shadowState & 1) || p.x != last.x || p.y != last.y || p.z != last.z;
    if (moved) {
        object->shadowProbe = p;
        object->shadowState |= 1;
        const GrV3d end = {p.x, p.y - kShadowProbeDepth, p.z};
        GrV3d hit, normal;
        if (VhPick_CastLine(World(), &p, &end, &hit, &normal)) {
            object->shadowPosition = {hit.x, hit.y + kShadowLift, hit.z};
            object->shadowNormal = normal;
            const GrV3d z = {0.0f, 0.0f, 1.0f};
            GrV3d side;
            // The two cross products give the z axis with its part along the normal removed, so
            // the quad lies in the ground plane. On level ground, normal (0, 1, 0), the result is
            // (0, 0, 1), the same as the fallback below.
            Maths_Vec3Cross(&side, &normal, &z);
            Maths_Vec3Cross(&object->shadowUp, &side, &normal);
            object->shadowState |= 2;
        } else if (object->flags & kObjectFlagShadowFallback) {
            object->shadowPosition = {p.x, p.y + kShadowFallbackLift, p.z};
            object->shadowNormal = {0.0f, 1.0f, 0.0f};
            object->shadowUp = {0.0f, 0.0f, 1.0f};
            object->shadowState |= 2;
        }
    }
    // Nothing to draw until a shadow pose has been found once.
    if (!(object->shadowState & 2)) return;
    PrimBatch_AddOrientedQuad(nullptr, object->shadow, &object->shadowPosition, &object->shadowNormal,
                              &object->shadowUp, kShadowColour, {object->shadowSize[0], object->shadowSize[1]}, 0);
}

// Scales velocities by a factor once per update, whatever the time step. With a factor of 0.9 a
// speed of 10 becomes 9, then 8.1. A factor of 1 skips the body calls.
void Damp(VhBody* body, float linear, float angular)
{
    GrV3d v;
    if (linear < 1.0f) {
        VhBody_GetLinearVelocity(body, &v);
        Maths_Vec3Scale(&v, &v, linear);
        VhBody_SetLinearVelocity(body, &v);
    }
    if (angular < 1.0f) {
        VhBody_GetAngularVelocity(body, &v);
        Maths_Vec3Scale(&v, &v, angular);
        VhBody_SetAngularVelocity(body, &v);
    }
}

int32_t UpdateEntry(void* entry, void* data)
{
    auto* object = static_cast<Object*>(entry);
    // Queued objects stay in the pool until the hold ends, so the walk still meets them and has to
    // pass them by.
    if (!object->dying) Object_Update(object, static_cast<float*>(data));
    return 0;
}

int32_t SelectLodEntry(void* entry, void* viewer)
{
    auto* object = static_cast<Object*>(entry);
    if (!object->dying) Object_SelectLod(object, static_cast<Frame*>(viewer));
    return 0;
}

} // namespace

// ---- Held destruction ------------------------------------------------------------------

void Object_HoldDestruction() { ++g_holds.depth; }

// The release that brings the count to 0 runs the queue before it returns, so object pointers kept
// across this call may be dead. A release without a hold does nothing.
void Object_ReleaseDestruction()
{
    if (g_holds.depth > 0 && --g_holds.depth == 0) Flush();
}

// Takes one hold however often it is called, so each collision event can call it. The hold lasts
// until Object_CloseEventScope, which Object_UpdateAll and Object_ShutdownManager call.
void Object_OpenEventScope()
{
    if (g_holds.eventScope) return;
    g_holds.eventScope = 1;
    Object_HoldDestruction();
}

int32_t Object_InEventScope() { return g_holds.eventScope ? 1 : 0; }

void Object_CloseEventScope()
{
    if (!g_holds.eventScope) return;
    // Cleared before the release, so that a destructor run by it can open a new scope and have
    // that one count.
    g_holds.eventScope = 0;
    Object_ReleaseDestruction();
}

// Gives back one reference. The remove callback and the free follow only when NamedList_Release
// returns non-zero, and the callback comes first so that it can still read the values.
void Object_ReleaseSharedValues(ObjectSharedValues* values, ObjectCallback remove)
{
    if (!values || !g_manager || !NamedList_Release(g_manager->sharedValues, values)) return;
    if (remove) remove(values, nullptr, 0);
    Mem_Free(values);
}

// ---- Manager and world slots -------------------------------------------------------------

void Object_InitManager()
{
    if (g_manager) return;
    g_manager = static_cast<ObjectManager*>(Mem_CallocAligned(sizeof(ObjectManager), 8));
    if (!g_manager) return;
    g_manager->rootFrame = Frame_Create(nullptr);
    g_manager->sharedValues = NamedList_Create();
}

void Object_ShutdownManager()
{
    if (!g_manager) return;
    // What the last events held back goes with everything else.
    Object_CloseEventScope();
    // Objects go first: their teardown needs the manager for the physics world and the shared
    // table, and their frames may hang under the root frame.
    Object_DestroyAllSlots();
    Frame_Destroy(&g_manager->rootFrame);
    NamedList_Destroy(&g_manager->sharedValues);
    Mem_Free(g_manager);
    g_manager = nullptr;
}

// Drops the manager without running destructors. Pools, root frame and shared table are forgotten
// rather than destroyed, and the queue is reset so that no later release follows pointers into
// them.
void Object_ForgetManager()
{
    Mem_Free(g_manager);
    g_manager = nullptr;
    g_holds = Holds{};
}

ObjectManager* Object_GetManager() { return g_manager; }

// Fills the first empty slot and creates the manager if there is none. Returns null when all slots
// are taken or the list cannot be made.
ObjectList* Object_CreateWorldSlot()
{
    Object_InitManager();
    if (!g_manager) return nullptr;
    for (ObjectList*& slot : g_manager->slots) {
        if (slot) continue;
        slot = List_Create(sizeof(Object), 8);
        return slot;
    }
    return nullptr;
}

void Object_DestroyWorldSlot(ObjectList* pool)
{
    if (!pool || !g_manager) return;
    for (uint32_t i = 0; i < kObjectWorldSlots; ++i) {
        if (g_manager->slots[i] != pool) continue;
        // The slot is emptied before any destructor runs, so asking again for the same pool finds
        // no match and does nothing. A pool that sits in no slot is left alone.
        g_manager->slots[i] = nullptr;
        if (g_holds.depth == 0) {
            DestroyPoolNow(pool);
        } else {
            // A walk may be inside this pool: its objects are queued now and
            // the pool goes after them.
            Object_DestroyAll(pool);
            g_holds.pools[i] = pool;
        }
        return;
    }
}

void Object_DestroyAllSlots()
{
    if (!g_manager) return;
    for (ObjectList* slot : g_manager->slots) Object_DestroyWorldSlot(slot);
}

void Object_DestroyAll(ObjectList* pool)
{
    if (!pool) return;
    // The hold keeps List_ForEach from losing the entry it stands on. Objects die at the release
    // below, or later when an outer hold is still in place.
    Object_HoldDestruction();
    List_ForEach(pool, DestroyEntry, nullptr);
    Object_ReleaseDestruction();
}

void Object_SetPhysicsWorld(VhWorld* world)
{
    if (g_manager) g_manager->world = world;
}

VhWorld* Object_GetPhysicsWorld() { return World(); }

// Object_ShutdownManager destroys whichever frame is set by then, so the manager takes this one
// over. Object_InitDef copies the pointer, so definitions prepared earlier keep the former parent.
void Object_SetRootFrame(Frame* frame)
{
    if (g_manager) g_manager->rootFrame = frame;
}

Frame* Object_GetRootFrame() { return g_manager ? g_manager->rootFrame : nullptr; }

// LoadVisual passes the callback on when it loads an animation set, so it has to be set before the
// objects that need it are created.
void Object_SetAnimTriggerCallback(ObjectAnimTrigger callback)
{
    if (g_manager) g_manager->animTrigger = callback;
}

ObjectList* Object_GetSharedTable() { return g_manager ? g_manager->sharedValues : nullptr; }

// ---- Creation ------------------------------------------------------------------------------

void Object_InitDef(ObjectDef* def)
{
    if (!def) return;
    // Zero is a working default for the rest: no damping, mass 0 and so a massless body, and
    // ownership 0, which Object_Create reads as kObjectOwnershipDefault.
    std::memset(def, 0, sizeof *def);
    def->friction = 1.0f;
    def->convex = 1;
    def->parentFrame = Object_GetRootFrame();
}

// A null result has two meanings that recordTaken tells apart. With 0 nothing was taken from the
// definition. With 1 the object existed and its constructor destroyed it, so its frame and
// whatever else it owned are gone or queued. Fields not set here, such as dying and shadowState,
// have to come zeroed from List_Alloc.
Object* Object_Create(ObjectList* pool, const ObjectDef* def, int32_t* recordTaken)
{
    if (recordTaken) *recordTaken = 0;
    if (!def) return nullptr;
    auto* object = static_cast<Object*>(List_Alloc(pool));
    if (!object) return nullptr;
    if (recordTaken) *recordTaken = 1;
    object->pool = pool;
    object->frame = def->frame ? def->frame : Frame_Create(def->parentFrame);

    // Visual: a ready-made one, else by name.
    if (def->anim) {
        object->anim = def->anim;
    } else if (def->scene) {
        object->scene = def->scene;
    } else if (def->model) {
        object->model = def->model;
        Frame_SetObject(object->frame, def->model);
    } else {
        LoadVisual(object, def);
    }

    // Written so that a NaN also ends up as 0, since it fails the comparison.
    const float mass = def->mass > 0.0f ? def->mass : 0.0f;
    object->body = def->body ? def->body : LoadBody(def, mass);

    if (def->shadowName[0]) {
        object->shadow = Sprite3d_LoadSprite(def->shadowName, def->shadowMask[0] ? def->shadowMask : nullptr, 1);
        object->shadowSize[0] = def->shadowSize[0];
        object->shadowSize[1] = def->shadowSize[1];
        // Set even when the sprite did not load, which is why Object_Update tests the sprite as
        // well.
        object->flags |= kObjectFlagShadow;
    }

    if (object->body) SetUpBody(object, def, mass);
    // Bound before the constructor runs, so that a lookup from the frame or the body already finds
    // the object.
    BindOwner(object);

    object->creatorWord1 = def->creatorWord1;
    object->creatorWord2 = def->creatorWord2;
    object->userData = def->userData;
    CopyText(object->name, def->name);
    object->nameHash = String_Hash(object->name, 0, 1);
    // Turns damping into the factor kept per update: a motionDamping of 0.25 gives 0.75, and
    // anything above 1 gives 0, which stops the body.
    object->linearDamping = std::clamp(1.0f - def->motionDamping, 0.0f, 1.0f);
    object->angularDamping = std::clamp(1.0f - def->rotationDamping, 0.0f, 1.0f);
    object->removeFromPickList = def->removeFromPickList;
    // Ownership 0 selects the default; it does not mean that the object owns nothing.
    object->ownership = def->ownership ? def->ownership : kObjectOwnershipDefault;
    object->constructor = def->constructor;
    object->destructor = def->destructor;
    object->update = def->update;
    object->collision = def->collision;
    object->readSharedValues = def->readSharedValues;
    object->removeSharedValues = def->removeSharedValues;
    // No reference is added here, while DestroyNow gives one back. The definition therefore has to
    // bring a counted reference that passes to the object.
    object->sharedValues = def->sharedValues;

    if (!Construct(object, def->constructorArgument)) return nullptr;
    // Done after the constructor, so a body that it put in the pick list is taken out again.
    if (object->removeFromPickList && object->body) VhPick_RemoveBody(object->body);
    return object;
}

Object* Object_CreateFromDef(ObjectList* pool, const ObjectDef* def) { return Object_Create(pool, def, nullptr); }

// Makes a new object from a live one without loading files: the body is cloned, and models, scenes
// and animation are instanced. A null pool means the source's own. A frame passed in is moved
// under parentFrame, even a null one, and is destroyed with the object from then on.
Object* Object_Instantiate(Frame* frame, Object* source, uintptr_t constructorArg, Frame* parentFrame, ObjectList* pool)
{
    if (!source) return nullptr;
    if (!pool) pool = source->pool;
    auto* object = static_cast<Object*>(List_Alloc(pool));
    if (!object) return nullptr;
    object->pool = pool;
    if (frame) {
        Frame_SetParent(frame, parentFrame);
        object->frame = frame;
    } else {
        object->frame = Frame_Create(parentFrame);
    }

    if (source->body) object->body = VhBody_Clone(World(), source->body);
    if (source->model) {
        object->model = Mesh_CreateInstance(source->model);
        Frame_SetObject(object->frame, object->model);
    }
    if (source->scene) {
        object->sceneFrame = Frame_Create(object->frame);
        object->scene = Lws_Instantiate(source->scene, object->sceneFrame);
    }
    for (uint32_t i = 0; i < source->lodCount && i < kObjectMaxLods; ++i) {
        if (source->lodModels[i]) object->lodModels[i] = Mesh_CreateInstance(source->lodModels[i]);
        if (source->lodScenes[i]) {
            // As in LoadLods, these frames have no parent until Object_SelectLod shows one of
            // them.
            object->lodFrames[i] = Frame_Create(nullptr);
            object->lodScenes[i] = Lws_Instantiate(source->lodScenes[i], object->lodFrames[i]);
        }
    }
    object->lodCount = source->lodCount;
    if (source->anim) object->anim = Anim_Instantiate(source->anim, object->frame);
    if (source->shadow) object->shadow = Sprite3d_Clone(source->shadow);
    object->shadowSize[0] = source->shadowSize[0];
    object->shadowSize[1] = source->shadowSize[1];
    BindOwner(object);

    object->creatorWord1 = source->creatorWord1;
    object->creatorWord2 = source->creatorWord2;
    // SetUpBody is not run for an instance, so the flags that mirror the body settings have to be
    // copied along with it.
    object->flags = source->flags;
    object->collisionGroup = source->collisionGroup;
    object->userData = source->userData;
    std::memcpy(object->name, source->name, sizeof object->name);
    // Instances answer to their template's name.
    object->nameHash = source->nameHash;
    object->ownership = source->ownership;
    object->linearDamping = source->linearDamping;
    object->angularDamping = source->angularDamping;
    object->removeFromPickList = source->removeFromPickList;
    object->constructor = source->constructor;
    object->destructor = source->destructor;
    object->update = source->update;
    object->collision = source->collision;
    object->readSharedValues = source->readSharedValues;
    object->removeSharedValues = source->removeSharedValues;
    object->sharedValues = source->sharedValues;
    // Each instance holds its own reference, which DestroyNow gives back. It is taken before the
    // constructor, which may destroy the object at once.
    if (object->sharedValues && g_manager) NamedList_AddRef(g_manager->sharedValues, object->sharedValues);

    if (!Construct(object, constructorArg)) return nullptr;
    if (object->removeFromPickList && object->body) VhPick_RemoveBody(object->body);
    return object;
}

// Without a hold the record is gone when this returns. Under a hold it stays readable until the
// release, marked as dying, and joins the end of the queue so that objects die in the order they
// were destroyed. Repeated calls under a hold are ignored.
void Object_Destroy(Object* object)
{
    if (!object || object->dying) return;
    object->dying = 1;
    // Set for queued objects too, so that Object_Update stops after its callback in both cases.
    SetDestroyed();
    if (g_holds.depth == 0) {
        DestroyNow(object);
        return;
    }
    object->nextDying = nullptr;
    if (g_holds.last)
        g_holds.last->nextDying = object;
    else
        g_holds.first = object;
    g_holds.last = object;
}

// ---- Per frame ---------------------------------------------------------------------------

int32_t Object_Update(Object* object, float* timeStep)
{
    if (!object || object->dying || !timeStep) return 0;
    // Cleared right before the callback, so that the test after it sees just what happened during
    // the callback.
    if (g_manager) g_manager->destroyed = 0;
    if (object->update) {
        object->update(object, nullptr, Object_UpdateValue(timeStep));
        // The callback may have destroyed this object or another.
        if (g_manager && g_manager->destroyed) return 0;
    }
    // This is the mesh now on the frame, which Object_SelectLod may have switched. Time moves on
    // for that one only, not for the hidden levels.
    if (Mesh* model = Frame_GetObject(object->frame)) Mesh_SetTime(model, Mesh_GetTime(model) + *timeStep);
    if (object->body) Damp(object->body, object->linearDamping, object->angularDamping);
    if ((object->flags & kObjectFlagShadow) && object->shadow) UpdateShadow(object);
    return 0;
}

void Object_UpdateAll(ObjectList* pool, float timeStep)
{
    if (!pool) return;
    // The frame's update runs after its physics step: what collision events
    // held back is destroyed before the walk.
    Object_CloseEventScope();
    // With the hold, an update callback may destroy any object, including its own, while the walk
    // goes on over intact records.
    Object_HoldDestruction();
    List_ForEach(pool, UpdateEntry, &timeStep);
    Object_ReleaseDestruction();
}

// Carries out the steps chosen by the mask. Just a body with mass gets the frame bound to it, so a
// massless one does not drive its frame. The start pose is read from the frame before the frame is
// moved under the root.
void Object_AddToWorld(Object* object, uint32_t mask)
{
    if (!object) return;
    VhBody* body = object->body;
    if (body && (mask & kObjectAddBindFrame) && VhBody_GetMass(body) > 0.0f) body->frame = object->frame;
    if (body && (mask & kObjectAddBody)) {
        GrV3d position, at, up;
        Frame_GetWorldPosition(object->frame, &position);
        Frame_GetWorldAxes(object->frame, &at, &up);
        VhWorld_AddBody(World(), body, &position, &at, &up);
    }
    // An object that asked to stay out of the pick list stays out.
    if (body && (mask & kObjectAddPickable) && !(object->flags & kObjectFlagNotPickable)) VhPick_AddBody(body);
    if (mask & kObjectAddAttach) Frame_SetParent(object->frame, Object_GetRootFrame());
}

void Object_SetTransform(Object* object, const GrV3d* position, const GrV3d* up, const GrV3d* forward)
{
    if (!object) return;
    // One direction alone is ignored: up and forward count only as a pair, here and in
    // Object_GetTransform.
    const bool turn = up && forward;
    if (VhBody* body = object->body) {
        if (position && turn)
            VhBody_SetPose(body, position, up, forward);
        else if (position)
            VhBody_SetPosition(body, position);
        else if (turn)
            VhBody_SetOrientation(body, up, forward);
    }
    // The frame is written as well as the body, since a body need not have the frame bound to it.
    // Note the argument order: the body setters take up before forward, the frame call forward
    // before up.
    if (position) Frame_SetWorldPosition(object->frame, position);
    if (turn) Frame_SetWorldOrientation(object->frame, forward, up);
}

void Object_GetTransform(Object* object, GrV3d* position, GrV3d* up, GrV3d* forward)
{
    if (!object) return;
    const bool turn = up && forward;
    // The body's pose takes precedence over the frame's. Its getter takes forward before up, the
    // reverse of VhBody_SetOrientation.
    if (object->body) {
        if (position) VhBody_GetPosition(object->body, position);
        if (turn) VhBody_GetOrientation(object->body, forward, up);
        return;
    }
    if (position) Frame_GetWorldPosition(object->frame, position);
    if (turn) Frame_GetWorldAxes(object->frame, forward, up);
}

// A scene takes precedence over an animation set, as in Object_SetAnimTime. For a set the result
// is 1 when Anim_Advance returns 0; for a scene it is whatever Lws_SetTime returns.
int32_t Object_AdvanceAnim(Object* object, float timeStep)
{
    if (!object) return 0;
    if (object->scene) return Lws_SetTime(object->scene, Lws_GetTime(object->scene) + timeStep);
    if (object->anim) return Anim_Advance(object->anim, timeStep, kAnimEndKeep) == 0 ? 1 : 0;
    return 0;
}

void Object_SetAnimTime(Object* object, float time)
{
    if (!object) return;
    if (object->scene)
        Lws_SetTime(object->scene, time);
    else if (object->anim)
        Anim_Update(object->anim, time);
}

// ---- Levels of detail -----------------------------------------------------------------------

float Object_LodScore(Object* object, Frame* viewerFrame)
{
    if (!object || !viewerFrame) return kLodBehind;
    GrV3d viewer, position, centre = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    Frame_GetPosition(viewerFrame, &viewer);
    Frame_GetPosition(object->frame, &position);
    Mesh_GetBoundingSphere(Frame_GetObject(object->frame), &centre, &radius);
    GrV3d sphere, toObject;
    Maths_Vec3Add(&sphere, &position, &centre);
    // Measured to the surface of the bounding sphere: a centre 90 away with radius 10 gives d = 80
    // and a score of 6400.
    const float d = Maths_Vec3Distance(&viewer, &sphere) - radius;
    const float s = d * d;
    if (s < 1.0f) return 1.0f;
    if (s < kLodNear) return s;
    // Farther away, objects off to the side count as farther still and
    // objects behind the viewer as out of range.
    GrV3d forward;
    Frame_GetAxes(viewerFrame, &forward, nullptr);
    Maths_Vec3Sub(&toObject, &position, &viewer);
    Maths_Vec3Normalize(&toObject);
    const float a = Maths_Vec3Dot(&forward, &toObject);
    // The cosine a is 1 straight ahead and falls to 0 at the side. A squared distance of 6400
    // stays 6400 ahead and becomes 11200 at a = 0.25, which moves an object with two or more
    // levels from LOD 0 to LOD 1.
    return a > 0.0f ? (2.0f - a) * s : kLodBehind;
}

// Returns -1 for the full model, else an index into the LOD arrays. Hidden or culled objects get
// the coarsest level whatever their score. With three levels a score of 35000 would need a fourth,
// so the last one, index 2, is returned.
int32_t Object_LodForScore(const Object* object, float score)
{
    if (!object || object->lodCount == 0) return -1;
    const int32_t last = int32_t(object->lodCount) - 1;
    if (object->frame && (object->frame->flags & kLodHiddenFrameFlags)) return last;
    if (score < kLodFull) return -1;
    for (uint32_t i = 0; i < 4; ++i)
        if (score < kLodThresholds[i] && object->lodCount >= i + 1) return int32_t(i);
    return last;
}

void Object_SelectLod(Object* object, Frame* viewerFrame)
{
    if (!object || object->lodCount == 0) return;
    const int32_t lod = Object_LodForScore(object, Object_LodScore(object, viewerFrame));
    // First goes back to the full scene with every level detached, then swaps if a level is
    // wanted. That way no earlier choice has to be remembered.
    if (object->sceneFrame) Frame_SetParent(object->sceneFrame, object->frame);
    for (Frame* lodFrame : object->lodFrames) Frame_Detach(lodFrame);
    if (lod >= 0 && object->lodScenes[lod]) {
        Frame_Detach(object->sceneFrame);
        Frame_SetParent(object->lodFrames[lod], object->frame);
    }
    Mesh* model = lod >= 0 ? object->lodModels[lod] : object->model;
    // Scene levels have no model, so the mesh on the frame is left as it is.
    if (model) Frame_SetObject(object->frame, model);
}

void Object_SelectLodAll(ObjectList* pool, Frame* viewerFrame)
{
    if (!pool) return;
    Object_HoldDestruction();
    List_ForEach(pool, SelectLodEntry, viewerFrame);
    Object_ReleaseDestruction();
}

// ---- Accessors ------------------------------------------------------------------------------

void Object_SetFlags(Object* object, uint32_t bits, int32_t on)
{
    // Changes just the record: clearing the active flag, for instance, does not reach the body.
    // The shadow fallback flag is not set by Object_Create, so a new object gets it through here.
    if (object) object->flags = String_SetBits(object->flags, bits, on);
}

uint32_t Object_GetFlags(const Object* object) { return object ? object->flags : 0; }

void Object_SetUserData(Object* object, void* data)
{
    if (object) object->userData = data;
}

void* Object_GetUserData(const Object* object) { return object ? object->userData : nullptr; }

ObjectSharedValues* Object_GetSharedValues(const Object* object) { return object ? object->sharedValues : nullptr; }

// Valid for frames bound by BindOwner. The user value is cast unchecked, so a frame that carries
// some other value would be misread, and the scene and LOD frames made here are not bound.
Object* Object_FromFrame(const Frame* frame) { return reinterpret_cast<Object*>(Frame_GetUserValue(frame)); }

#ifdef VOST_VALIDATE
namespace {

int32_t ValidateEntry(void* entry, void* pool)
{
    const auto* object = static_cast<const Object*>(entry);
    auto fail = [](const char* rule) {
        std::fprintf(stderr, "Object_Validate: %s\n", rule);
        std::abort();
    };
    if (object->pool != pool) fail("an object names another pool than the one holding it");
    if (object->lodCount > kObjectMaxLods) fail("an object has more than five levels of detail");
    if (object->frame && Frame_GetUserValue(object->frame) != reinterpret_cast<uintptr_t>(object))
        fail("an object's frame does not name it");
    if (object->body && VhBody_GetOwner(object->body) != object) fail("an object's body does not name it");
    // Without a hold Object_Destroy frees the record at once, so a dying entry in a pool is
    // legitimate only while one is taken.
    if (object->dying && g_holds.depth == 0) fail("an object waits for destruction outside a walk");
    return 0;
}

} // namespace

// Checks the pools in the manager's slots and aborts at the first broken rule. Call it outside
// destructors, where a dying object is still in its pool with no hold taken.
void Object_Validate()
{
    if (!g_manager) return;
    for (ObjectList* slot : g_manager->slots)
        if (slot) List_ForEach(slot, ValidateEntry, slot);
}
#endif
