// Game objects: every placed thing of a race (kart, pickup, barrier,
// projectile, animated prop) is one Object record tying together an engine
// frame, an optional visual (a model, a LightWave scene or an animation set,
// with up to five levels of detail), an optional physics body, an optional
// blob shadow, a name, the game's own per-object data and six per-type
// behaviour functions bound by name.
//
// Objects live in the pools of up to ten world slots held by the one object
// manager. They are made from an ObjectDef (objectdef.h reads definitions
// from files and keeps the first object of each file as its template),
// cloned from templates, updated once a frame and destroyed.
//
// Destruction is held back while it would pull records from under a walk:
// an object destroyed while a pool is being walked (its update, its
// destruction), while a physics step delivers collision events or while an
// explicit detection run reports pairs is only marked; it gets no further
// Update or Collision calls and is destroyed in full (Destructor first) when
// the outermost walk ends. The manager's destroyed flag is set at once
// either way.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct AnimController;
struct AnimTriggerType;
struct ConfigNode;
struct Frame;
struct LwsScene;
struct Mesh;
struct NamedListEntry;
struct ObjectList;
struct Sprite3d;
struct VhBody;
struct VhWorld;

inline constexpr uint32_t kObjectWorldSlots = 10;
inline constexpr uint32_t kObjectMaxLods = 5;
inline constexpr uint32_t kObjectNameSize = 1024;
inline constexpr uint32_t kObjectSharedCount = 10;
inline constexpr uint32_t kObjectSharedStringSize = 256;

// Object flags.
enum : uint32_t {
    kObjectFlagShadow = 1,         // has a blob shadow
    kObjectFlagShadowFallback = 2, // shadow at the object when the probe finds no ground (set by the game)
    kObjectFlagPhantom = 4,
    kObjectFlagActive = 8,
    kObjectFlagPinned = 16, // body held fixed
    kObjectFlagLimitSpinX = 32,
    kObjectFlagLimitSpinY = 64,
    kObjectFlagLimitSpinZ = 128,
    kObjectFlagMassless = 256,    // mass <= 0
    kObjectFlagNotPickable = 512, // body kept out of the pick list
};

// Ownership bits: what Object_Destroy releases besides the frame.
enum : uint32_t {
    kObjectOwnsVisuals = 2,
    kObjectOwnsBody = 4,
    kObjectOwnershipDefault = kObjectOwnsVisuals | kObjectOwnsBody,
};

// Object_AddToWorld mask bits.
enum : uint32_t {
    kObjectAddBindFrame = 1, // the step moves the frame with the body (bodies of mass > 0)
    kObjectAddBody = 2,      // the body joins the physics world at the frame's world pose
    kObjectAddPickable = 4,  // the body joins the pick list
    kObjectAddAttach = 8,    // the frame hangs under the manager's root frame
    kObjectAddAll = 15,
};

// Every per-type behaviour function has this one shape; what the three
// arguments hold depends on the call (results are ignored):
//   Constructor        (Object*, ObjectSharedValues*, constructor argument)
//   Destructor         (Object*, null, 0)
//   Update             (Object*, null, address of the frame time as a float, in seconds)
//   Collision          (Object*, the other Object* or null, side index 0 or 1)
//   ReadSharedValues   (ConfigNode*, ObjectSharedValues** to fill, definition path as const char*)
//   RemoveSharedValues (ObjectSharedValues*, null, 0)
// The configuration given to ReadSharedValues is positioned at group
// "Object", section "Description".
using ObjectCallback = int32_t (*)(void* subject, void* pointer, uintptr_t value);

// The value an Update callback gets for the frame time `timeStep` points at,
// and the frame time back from that value (`none` when it is 0): the one
// place the frame time travels as a word.
inline uintptr_t Object_UpdateValue(const float* timeStep) { return reinterpret_cast<uintptr_t>(timeStep); }
inline float Object_UpdateTime(uintptr_t value, float none = 0.0f)
{
    return value != 0 ? *reinterpret_cast<const float*>(value) : none;
}

// The trigger types of the game's own that animation sets loaded as visuals
// fire (handed to Anim_Load as its type resolver): the type of a trigger
// name the trigger module does not know, or null.
using ObjectAnimTrigger = const AnimTriggerType* (*)(const char* name);

// The typed values all objects of one definition share (keys FPVal0..9,
// U32Val0..9, S32Val0..9, Vector3dVal0..9, StringVal0..9, BoolVal0..31).
// Blocks are reference counted in the manager's shared-values table under
// the definition path and freed with Mem_Free after the last release, so a
// ReadSharedValues of a definition's own must allocate its block with the
// engine allocator (Mem_AllocAligned or Mem_CallocAligned).
struct ObjectSharedValues {
    float fp[kObjectSharedCount];
    uint32_t u32[kObjectSharedCount];
    int32_t s32[kObjectSharedCount];
    GrV3d vector3d[kObjectSharedCount];
    char string[kObjectSharedCount][kObjectSharedStringSize];
    uint32_t bools; // bit n for BoolValn
};

// Pooled record (zeroed when taken). Templates and instances are the same
// record; a template is the first object built from a definition file.
struct Object {
    Frame* frame;      // the object's node; its user value is the object
    VhBody* body;      // may be null; its owner is the object
    Frame* sceneFrame; // child of frame carrying the scene visual
    LwsScene* scene;
    AnimController* anim;
    Mesh* model;                      // attached to frame
    Frame* lodFrames[kObjectMaxLods]; // scene visuals: unparented until chosen
    Mesh* lodModels[kObjectMaxLods];
    LwsScene* lodScenes[kObjectMaxLods]; // each under its LOD frame
    ObjectList* pool;                    // owning pool
    Sprite3d* shadow;
    float shadowSize[2]; // the shadow quad's width and height
    float linearDamping; // velocity factor each update while below 1
    float angularDamping;
    uint32_t removeFromPickList;
    GrV3d shadowProbe; // frame position the shadow was last cast from
    GrV3d shadowPosition;
    GrV3d shadowNormal;
    GrV3d shadowUp;
    uint32_t creatorWord1; // not read by the library
    uint32_t flags;        // kObjectFlag*
    uint32_t lodCount;     // 0..5
    uint32_t ownership;    // kObjectOwns* bits
    char name[kObjectNameSize];
    uint32_t nameHash;       // String_Hash(name, 0, 1)
    uint32_t collisionGroup; // the group word set on the body
    uint32_t creatorWord2;   // not read by the library
    void* userData;          // the game's per-object record
    ObjectCallback constructor;
    ObjectCallback destructor;
    ObjectCallback update;
    ObjectCallback collision;
    ObjectCallback readSharedValues;
    ObjectCallback removeSharedValues;
    ObjectSharedValues* sharedValues; // counted in the manager's table
    // Library state.
    uint32_t shadowState; // bit 0: probed once, bit 1: a shadow pose is known
    uint32_t dying;       // destruction held back until the current walk ends
    Object* nextDying;
};

// What an object is built from (the caller owns it). Zero or null fields
// mean "none"; Object_InitDef gives the defaults of a definition file.
struct ObjectDef {
    char name[kObjectNameSize];
    char definitionPath[kObjectNameSize]; // the file it came from
    Frame* frame;                         // an existing frame to use, or null
    Frame* parentFrame;                   // parent of a new frame
    char visualModel[kObjectNameSize];    // ".lwo" model, ".lws" scene, "NOVISUAL" or an animation set ("<name>ANIM")
    uint32_t visualFlags;                 // loader flags of the model or scene
    LwsScene* scene;                      // ready-made visuals (null: load by name)
    Mesh* model;
    AnimController* anim;
    char physicalModel[kObjectNameSize]; // "SPHERE <radius>", a ".lwo" collision model or "NOCOLLISION"
    VhBody* body;                        // a ready-made body (null: make by name)
    float mass, friction, restitution;
    uint32_t active, convex, phantom, pinned, limitSpinX, limitSpinY, limitSpinZ;
    GrV3d centreOfMassShift;
    uint32_t collisionGroup;
    uint32_t composite, scalable, noTextureSharing;
    uint32_t creatorWord1;
    uint32_t ownership; // 0 means kObjectOwnershipDefault
    uint32_t creatorWord2;
    void* userData;
    uintptr_t constructorArgument;
    ObjectCallback constructor, destructor, update, collision, readSharedValues, removeSharedValues;
    char shadowName[kObjectNameSize];
    char shadowMask[kObjectNameSize];
    float shadowSize[2];
    float motionDamping, rotationDamping;
    uint32_t removeFromPickList;
    ObjectSharedValues* sharedValues;
};

// The one manager (zeroed when created).
struct ObjectManager {
    ObjectList* slots[kObjectWorldSlots]; // pools of Object records; null when free
    uint32_t destroyed;                   // cleared before each Update call, set by every Object_Destroy
    VhWorld* world;                       // bodies are made, added and cast against here
    Frame* rootFrame;                     // parent of new object frames
    ObjectAnimTrigger animTrigger;
    ObjectList* sharedValues; // NamedList of ObjectSharedValues blocks by definition path
};

// ---- Manager and world slots -------------------------------------------------------

// Creates the manager when there is none: a new root frame and a new
// shared-values table. The frame pool must be open.
void Object_InitManager();
// Destroys every world slot, the root frame and the shared-values table and
// frees the manager.
void Object_ShutdownManager();
// Forgets the manager after the engine closed without Object_ShutdownManager
// (its frames, pools and lists went with the engine's pools): frees the
// record only, so that the next Object_InitManager starts afresh.
void Object_ForgetManager();
// The manager, or null before Object_InitManager.
ObjectManager* Object_GetManager();
// The lowest free of the ten slots gets a new pool of Object records (the
// manager is created when needed). Null when all ten are taken.
ObjectList* Object_CreateWorldSlot();
// Destroys every object of the pool, the pool, and frees its slot. Nothing
// for null or a pool in no slot.
void Object_DestroyWorldSlot(ObjectList* pool);
void Object_DestroyAllSlots();
// Destroys every object of the pool; the pool stays.
void Object_DestroyAll(ObjectList* pool);

void Object_SetPhysicsWorld(VhWorld* world);
VhWorld* Object_GetPhysicsWorld();
void Object_SetRootFrame(Frame* frame);
Frame* Object_GetRootFrame();
void Object_SetAnimTriggerCallback(ObjectAnimTrigger callback);
// Null without a manager.
ObjectList* Object_GetSharedTable();

// ---- Objects -------------------------------------------------------------------------

// The defaults of a definition file: everything zero except Friction 1,
// Convex 1 and the parent frame, which is the manager's root frame.
void Object_InitDef(ObjectDef* def);
// Builds an object: frame, visual, body, shadow, body settings, owner
// binding, copies of the definition's words, then the Constructor. Parts
// that fail to load stay null. Null when no record can be taken from the
// pool, or when the Constructor destroyed the object it was given.
Object* Object_CreateFromDef(ObjectList* pool, const ObjectDef* def);
// A clone of `source` in `pool` (null: the source's pool): `frame` (or a new
// frame) under `parentFrame`, a cloned body in the manager's physics world,
// new instances of the visuals, a cloned shadow, the source's settings and
// callbacks and one more reference to its shared values; then the
// Constructor with `constructorArg`. Instances carry the source's name hash.
// Null as for Object_CreateFromDef, or for a null source.
Object* Object_Instantiate(Frame* frame, Object* source, uintptr_t constructorArg, Frame* parentFrame,
                           ObjectList* pool);
// Destroys the object: Destructor, owned visuals, owned body, frame, shadow,
// one shared-values reference (RemoveSharedValues and the block's release
// with the last), the record. Held back while a walk is running (above).
// Null and objects already being destroyed are ignored.
void Object_Destroy(Object* object);

// One frame of the object: its Update callback (the rest is skipped when
// that destroyed any object), the model's clock, velocity damping and the
// blob shadow. Returns 0.
int32_t Object_Update(Object* object, float* timeStep);
// Object_Update on every object of the pool in pool order (nothing for null).
void Object_UpdateAll(ObjectList* pool, float timeStep);

// kObjectAdd* bits; the body bits need a body.
void Object_AddToWorld(Object* object, uint32_t mask);
// Sets the body's and the frame's world pose. A null position keeps the
// position; the orientation changes only when both directions are given.
void Object_SetTransform(Object* object, const GrV3d* position, const GrV3d* up, const GrV3d* forward);
// The pose of the body when there is one, else of the frame's world matrix.
// Null outputs are skipped; the orientation needs both.
void Object_GetTransform(Object* object, GrV3d* position, GrV3d* up, GrV3d* forward);

// Advances a scene or animation-set visual: 1 when it reached its end, 0
// otherwise and for objects without one.
int32_t Object_AdvanceAnim(Object* object, float timeStep);
void Object_SetAnimTime(Object* object, float time);

// The level-of-detail score of an object seen from `viewerFrame` (objects
// with LODs use it to choose; exposed for tools and tests): distance
// squared below 1 gives 1, below 3200 itself, else (2 - a) times it when
// the viewer looks toward the object (a = cosine of the angle) and 40001
// when it looks away.
float Object_LodScore(Object* object, Frame* viewerFrame);
// The LOD index a score picks: -1 for the full model, else 0..lodCount-1.
int32_t Object_LodForScore(const Object* object, float score);
// Shows the level of detail the viewer's distance asks for (objects with
// LODs only).
void Object_SelectLod(Object* object, Frame* viewerFrame);
void Object_SelectLodAll(ObjectList* pool, Frame* viewerFrame);

// Null object: ignored (flags 0).
void Object_SetFlags(Object* object, uint32_t bits, int32_t on);
uint32_t Object_GetFlags(const Object* object);
void Object_SetUserData(Object* object, void* data);
void* Object_GetUserData(const Object* object);
ObjectSharedValues* Object_GetSharedValues(const Object* object);
// The object owning a frame (its user value), for frames of objects only.
Object* Object_FromFrame(const Frame* frame);

#ifdef VOST_VALIDATE
// Checks every world slot: records belong to their pool, frames and bodies
// point back at their objects, LOD counts are in range, nothing waits for
// destruction outside a walk. Aborts naming the broken rule.
void Object_Validate();
#endif
