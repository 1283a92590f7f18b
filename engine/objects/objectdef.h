// Object definitions: one configuration file per object type, named
// "<folder>\<type>.cfg", group "Object", section "Description". The first
// request for a file reads it into an ObjectDef, binds its callback names
// through the callback registry, reads its shared values and builds one
// object, which the definition cache keeps as the file's template; later
// requests clone the template. A level's object layout is a LightWave scene
// whose frames name object types.
//
// Keys (a missing key keeps its default; a number that is not finite keeps
// the default too):
//   Name, VisualModel, PhysicalModel, ShadowName, ShadowMask   text, cut to 1023 characters
//   ShadowSize                "w,h"                 0, 0
//   VisualIsLooping, VisualIsLit, VisualIsWriteable  -> the visual's load flags:
//                             ".lwo" 1 writeable, 2 lit; ".lws" 1 looping, 2 lit, 8 writeable
//   Mass                      float                 0
//   Friction                  float                 1
//   Restitution               float, negative read as 0   0
//   Concave                   bool                  convex
//   Composite, Scalable, Active, Phantom, Pinned, noTextureSharing,
//   limitSpinXAxis, limitSpinYAxis, limitSpinZAxis   bool   off
//   centreOfMassShift         "x,y,z"               0, 0, 0
//   CollisionGroup, RemoveFromPickList   integer     0
//   MotionDamping, RotationDamping       float       0
//   Constructor, Destructor, Update, Collision, ReadSharedValues,
//   RemoveSharedValues        registered callback names; ReadSharedValues
//                             defaults to Object_ReadSharedValues
#pragma once

#include <cstdint>

#include "engine/objects/object.h"

struct ConfigNode;

// One cached definition file.
struct ObjectDefEntry {
    uint32_t pathHash;          // String_Hash(path, 0, 1)
    Object* templateObject;     // the first object built from the file
    char path[kObjectNameSize]; // as first asked for
};

// A level frame an object is being made for is offered to this first:
// non-zero means the game made the object itself.
using ObjectCreateHook = int32_t (*)(Frame* frame, const char* typeName);

// Creates and frees the definition cache (once per level). Templates stay
// live objects of their pools.
void Object_InitDefCache();
void Object_ShutdownDefCache();

// Reads a definition file's keys (group "Object", section "Description"
// selected by the caller) over the defaults of Object_InitDef, binding the
// callback names. Names that are not registered are reported by name and
// leave the callback null.
void Object_ReadDefinition(ConfigNode* config, ObjectDef* def);

// A clone of the file's template when the path is cached (compared without
// regard to letter case), with `frame` re-parented under the template's
// parent; else the file read into a new template (which gets a frame of its
// own) in `pool`. Null when the file cannot be read, no cache entry can be
// had or the object cannot be made; a file that yields no template is not
// cached.
Object* Object_LoadDefinition(const char* path, Frame* frame, ObjectList* pool);
ObjectDefEntry* Object_FindDefinition(const char* path);
// Object_Instantiate of the cached template of `path`; null when not cached.
Object* Object_InstantiateByPath(const char* path, Frame* frame, uintptr_t constructorArg, Frame* parentFrame,
                                 ObjectList* pool);

// Makes the objects of a level layout scene: every named frame of the
// scene, depth first, whose flags stay below 0x2000000, becomes the current
// level frame and names a type (its name before the last '_', or the whole
// name without one); the create hook may take it, else the object comes
// from "<folder>\<type>.cfg" and the frame's user value records it. The
// scene goes afterwards; the objects keep their own frames. `folder` is not
// changed.
void Object_LoadLevelObjects(const char* sceneName, const char* folder, ObjectList* pool);
void Object_SetCreateHook(ObjectCreateHook hook);
Frame* Object_GetLevelFrame();
void Object_SetLevelFrame(Frame* frame);
// Gives the object the level frame's world position and orientation and adds
// it to the world with kObjectAddAll (Constructors of placed types call it).
void Object_PlaceAtLevelFrame(Object* object);

// ---- Shared values -------------------------------------------------------------------

// The default ReadSharedValues: a zeroed block from Mem_CallocAligned in
// *valuesOut (null when memory runs out; nothing is read then), filled from
// the configuration's current group and section: FPVal0..9 floats,
// U32Val0..9 and S32Val0..9 integers (a number read and truncated),
// Vector3dVal0..9 (exactly three numbers, else left zero), StringVal0..9
// (cut to 255 characters) and BoolVal0..31 (bit n set when the key is
// present and true).
void Object_ReadSharedValues(ConfigNode* config, ObjectSharedValues** valuesOut, const char* definitionPath);
// Bit n of the boolean mask; 0 for n of 32 or more and for null.
int32_t Object_GetSharedBool(const ObjectSharedValues* values, uint32_t n);
