// LightWave scenes: ".lws" texts (format version 1 or 3) turned into one
// engine frame per scene item under a given parent, with the items' baked
// motion keys, their loaded objects, the scene's cameras and lights and the
// bones of skinned objects. Parsed scenes are kept in the file cache ("lsf")
// so later loads skip the text, and a scene may be shared: loading the same
// file with the same flags again gives an instance with frames and objects
// of its own over the first scene's keys, bones and names.
//
// Playing a scene means setting its time: every item frame gets a local
// matrix interpolated linearly between its two keys around that time,
// objects fade by their dissolve keys and lights follow their intensity
// keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/maths.h"

struct EngineLight;
struct Frame;
struct ObjectList;

// Load flags of Lws_Load.
enum : uint32_t {
    kLwsLoadLoop = 1,            // the scene loops (scene flag kLwsSceneLoop)
    kLwsLoadOwnLight = 2,        // every object gets its own light frame
    kLwsLoadPassOn = 4,          // handed to the model loader unchanged
    kLwsLoadNoShare = 8,         // neither use nor enter the shared-scene table
    kLwsLoadFramesOnly = 16,     // frames placed at their first keys; no objects, lights or bones
    kLwsLoadObjectsUnshared = 32 // every object is loaded on its own (not shared)
};

// Scene flags.
enum : uint32_t {
    kLwsSceneLoop = 1,
    kLwsSceneShared = 2, // entered in the shared-scene table
};

// Item kind flags of a channel.
enum : uint32_t {
    kLwsItemNull = 1, // "AddNullObject": no geometry
    kLwsItemCamera = 2,
    kLwsItemLight = 4,
};

// Bone flags.
enum : uint16_t {
    kLwsBoneWeightMap = 1, // "BoneWeightMapName" given
    kLwsBoneRestData = 2,  // "BoneRestPosition" given
    kLwsBoneActive = 4,    // "BoneActive" on
};

// Channels of a key, bit c of LwsKey::mask while a scene is parsed.
enum : uint32_t {
    kLwsChannelAll = 0x1FF, // position x y z, heading pitch bank, scale x y z
};

inline constexpr uint32_t kLwsMaxBones = 100;
inline constexpr uint32_t kLwsNoLink = 0xFFFFFFFFu;

// One baked key (44 bytes): radians for the rotation, seconds from the
// scene's start for the time. `mask` is the set of channels the text gave
// (kLwsChannelAll once the key is complete); the evaluation does not read it.
struct LwsKey {
    float position[3];
    float rotation[3]; // heading, pitch, bank
    float scale[3];
    float time;
    uint32_t mask;
};

// Settings of a light item.
struct LwsLight {
    uint32_t nameOffset; // into the item name block
    uint32_t colour;     // packed 0xAARRGGBB, alpha 0xFF
    uint32_t type;       // 0 distant, 1 point, 2 spot
    float intensity;
    float range;
    float coneAngle; // degrees
    float edgeAngle; // degrees
    uint32_t falloff;
};

struct LwsBone;

// One per scene item (null object, object, camera, light).
struct LwsChannel {
    uint16_t objectIndex;   // into LwsScene::frames
    float pivotOffset[3];   // the pivot point, negated
    float pivotRotation[3]; // heading, pitch, bank, radians
    LwsKey* keys;
    float* dissolveValues;
    float* dissolveTimes;
    float* intensityValues;
    float* intensityTimes;
    uint16_t keyCount;
    uint16_t dissolveKeyCount;
    uint16_t intensityKeyCount;
    LwsBone* bone;      // null; carried through the cache
    float value;        // constant dissolve given without an envelope (0 none)
    uint32_t kindFlags; // kLwsItem*
    LwsLight* light;    // light items only
};

// The item hierarchy: the order frames are built and objects loaded in.
struct LwsItem {
    uint32_t nameOffset; // into the item name block
    uint32_t number;     // the number in the frame name "%s_%.2i"
    LwsItem* parent;
    uint32_t value; // the object file's name offset for loaded objects, else kLwsNoLink
    LwsItem* firstChild;
    LwsItem* nextSibling;
    LwsChannel* channel;
};

// A bone of a loaded object.
struct LwsBone {
    float pivot[3];
    float pivotRotation[3];
    float restPosition[3];
    float restDirection[3]; // heading, pitch, bank, radians
    float restLength;
    float strength;
    uint16_t keyCount;
    uint32_t nameOffset; // into the bone name block
    uint32_t item;       // index of the object item the bone belongs to
    Matrix4 restMatrix;  // rest placement relative to the object (or the parent bone)
    float falloff;       // weight falloff exponent (2.0 unless "BoneFalloffType" says)
    LwsBone* child;
    LwsBone* sibling;
    uint16_t flags;  // kLwsBone*
    char* weightMap; // own copy of the weight map name, or null
    LwsKey* keys;
};

// Pooled record. Instances of one scene share keys, bones, lights' settings
// and the name blocks through their chain links; each has its own frames
// and engine lights.
struct LwsScene {
    float framesPerSecond;
    float length;    // seconds
    float startTime; // seconds
    char* name;      // folder of the scene file while loading, else null
    float previousTime;
    float currentTime;
    Frame** frames;       // itemCount + boneCount entries; items first, then bones
    EngineLight** lights; // lightCount entries (null where a light has no colour), or null
    uint32_t ambientColour;
    float ambientIntensity;
    char* boneNames; // NUL-separated bone and weight map names
    uint32_t boneNamesUsed, boneNamesCapacity;
    char* itemNames; // NUL-separated item names
    uint32_t itemNamesUsed, itemNamesCapacity;
    LwsChannel* channels;
    uint32_t firstCameraChannel, cameraCount;
    uint32_t firstLightChannel, lightCount;
    LwsItem* items;      // itemCount records
    LwsItem* firstItem;  // first top-level item
    LwsBone* bones;      // boneCount records
    uint32_t* boneIndex; // bone i's object item, boneCount entries (null without bones)
    float zoomFactor;
    uint16_t counts[2]; // carried through the cache
    uint16_t itemCount; // number of channels (and items)
    uint16_t channelCapacity;
    uint16_t boneCount;
    uint32_t flags;             // kLwsScene*
    LwsScene* previousInstance; // chain of scenes sharing the same data
    LwsScene* nextInstance;
    uint32_t shareKey; // hash of the share key while entered in the shared table
};

// ---- Module ----------------------------------------------------------------------

// Creates the scene pool and the shared-scene table (an open module is closed
// first).
void Lws_Open();
// Lws_DestroyAll, then frees the pool and the shared table.
void Lws_Close();
// Destroys every scene still alive.
void Lws_DestroyAll();
ObjectList* Lws_GetPool();
ObjectList* Lws_GetSharedTable();

// ---- Loading, instances, destruction ---------------------------------------------

// Loads the scene `name` (".lws" appended unless it ends so, in any case)
// under `parent` (null: root frames) with kLwsLoad* flags: an instance of
// the shared scene of the same file and flags when there is one (unless
// kLwsLoadNoShare), else from the "lsf" cache when it is not older than the
// text, else parsed from the text and written to the cache. The scene is at
// time 0. Null when neither the cache nor the text gives a scene.
LwsScene* Lws_Load(const char* name, Frame* parent, uint32_t flags);
// A new scene sharing `scene`'s keys, bones and names, with its own frames
// (same names and local matrices), object instances and cloned lights under
// `parent`; at time 0. Null when a part cannot be made.
LwsScene* Lws_Instantiate(LwsScene* scene, Frame* parent);
// Destroys the scene's lights, frames and objects, and the shared data with
// the last scene holding it; clears *scene. Null is ignored.
void Lws_Destroy(LwsScene** scene);
// The frame of the item named "<base>_<number, two digits>" (characters other
// than letters and digits in the item name read as '_'); null when none.
Frame* Lws_FindObjectNumbered(LwsScene* scene, const char* base, int32_t number);

// ---- Skinned objects ---------------------------------------------------------------

// The bone weights of the object of `item` (whose channel is `channel`), an
// object item with bones whose frames stand at their rest placement: read
// from the object's "bwl" cache when it holds one for the object's vertex
// count, else computed from the bones' segments and weight maps in the
// space of `parent` (the scene's parent frame; null: the world) and
// written there. The record becomes the item mesh's per-vertex data. 0,
// with no record left on the mesh, when the item has no mesh or no bones or
// the weights cannot be made.
int32_t Lws_ComputeBoneWeights(LwsScene* scene, Frame* parent, LwsChannel* channel, LwsItem* item);
// Binds each bone of the item's object to its skin record, depth first from
// the top bones, with the inverse of the bone frame's rest placement in the
// object frame's space and the bone frame that poses it.
void Lws_BuildBoneMatrices(LwsScene* scene, LwsItem* item);

// ---- Playing ---------------------------------------------------------------------

// Poses every item at time t (seconds): at or past the length a looping scene
// wraps (fmod), another stays at the length; earlier times, negative ones
// too, are used as they are (extrapolating from the first key pair). 1 when
// t >= length, else 0.
int32_t Lws_SetTime(LwsScene* scene, float time);
// Lws_SetTime(scene, current time + dt).
int32_t Lws_Advance(LwsScene* scene, float dt);
float Lws_GetTime(const LwsScene* scene);
float Lws_GetLength(const LwsScene* scene);
// Sets the time to that of key n of the first channel holding more than one
// and more than n keys; nothing happens when none does.
void Lws_SetTimeToKey(LwsScene* scene, uint32_t key);
// Frame of camera i, and its field of view 2 atan(1 / zoom factor) in
// radians into *fieldOfView (may be null); null when i >= camera count.
Frame* Lws_GetCamera(LwsScene* scene, uint32_t index, float* fieldOfView);
// The local matrix of an item with position, rotation and scale from `key`
// and the channel's pivot: S Rz(b) Rx(p) Ry(h) Rz(pb) Rx(pp) Ry(ph), position
// row (pivot offset x scale) rotated the same way plus the key's position.
void Lws_BuildItemMatrix(Matrix4* out, const LwsKey* key, const float pivotOffset[3], const float pivotRotation[3]);

// ---- Scene cache ("lsf") -----------------------------------------------------------

// Writes the parsed scene to the cache file `path` (a data name) through a
// temporary file renamed over it. 1 when the whole file was written. The
// bone index table written is the scene's own (`boneIndex` may be null).
int32_t Lws_WriteCache(LwsScene* scene, const char* path, const uint32_t* boneIndex);
// Reads the cache file `path` into an empty scene record (its arrays and name
// blocks allocated here) and gives its bone index table (owned by the scene).
// 0, with the record left empty, when the file is missing, truncated, of
// another version or inconsistent.
int32_t Lws_ReadCache(LwsScene* scene, const char* path, uint32_t** boneIndex);

// ---- Parsing without the file layer (tools, tests, fuzzing) ----------------------

// Parses a scene text into an empty record (no frames, objects or lights).
// 0, with the record left empty, when the header or version line is missing
// or the text is refused (a bad count, parent or bone number).
int32_t Lws_ParseText(LwsScene* scene, const char* text, size_t size);
// The cache bytes of a parsed scene: a buffer from Mem_AllocAligned (the
// caller frees it with Mem_Free) and its size; null when memory runs out.
uint8_t* Lws_EncodeCache(const LwsScene* scene, uint32_t* size);
// Reads cache bytes into an empty record; 0 as for Lws_ReadCache.
int32_t Lws_DecodeCache(LwsScene* scene, const uint8_t* bytes, size_t size);
// Frees the parsed data of a record that has no frames (the arrays, keys,
// bones and name blocks) and zeroes it.
void Lws_FreeParsed(LwsScene* scene);

// ---- Vehicles --------------------------------------------------------------------

// Puts this module's scene operations (load, destroy, find by number,
// instantiate, time to key, camera) into the scene hooks of raycast
// vehicles, keeping the other entries (Anim_InstallVehicleHooks and
// Mesh_InstallVehicleHooks install the animation-set and model ones). The
// engine calls it when it opens the module.
void Lws_InstallVehicleHooks();
