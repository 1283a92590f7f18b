// Meshes: loaded models and their instances.
//
// A model is one rendering-library atomic (geometry, materials, textures)
// with the engine's render settings. Models are loaded by name: from the
// model cache when it holds them, else converted from their LightWave object
// and written to the cache. Loading a name that is already loaded gives a
// new instance of the loaded model; every mesh record of a model (the one
// loaded and its instances) holds one reference to the shared model data,
// which is released with the last of them, whichever goes first.
//
// Material description strings ride on each material in an extension (the
// stream format does not carry them) and are kept in the cache beside the
// model: "SEQ:<frame list>" names a texture sequence, "ENV:<amount>|<texture>"
// an environment map, "SEQ:...#ENV:..." both.
//
// The file name of a model carries render settings: a last component
// "&<letters>_..." gives flag letters (A additive, S subtractive, T alpha
// blended, W no z test, R no z write, M mipmapped, F anisotropic, L liquid,
// C billboard, C with Y upright billboard); the prefixes "A_", "S_", "T_"
// and the infixes "_ZT", "_ZW" do the same for blending and z.
#pragma once

#include <cstdint>

struct Frame;
struct GpAtomic;
struct GpMaterial;
struct GrFrame;
struct GrRaster;
struct GrTexDictionary;
struct ObjectList;
struct GrTexture;
struct GrV3d;
struct Liquid;
struct LiquidTriangle;
struct LwoObject;
struct SkinWeights;
struct Sprite;
struct SubCamera;

// Mesh state flags.
enum : uint32_t {
    kMeshStateBlended = 1,   // drawn through the sorted list
    kMeshStateInvisible = 2, // invisible at the current opacity
    kMeshStateOwnLightFrame = 4,
    kMeshStateFromCache = 8, // loaded from the model cache
    kMeshStateShared = 16,   // holds the shared-mesh table's entry
};

// Mesh render flags.
enum : uint32_t {
    kMeshAdditive = 1,     // vertex alpha, blend one / one
    kMeshSubtractive = 2,  // vertex alpha, blend zero / inverse source colour
    kMeshAlphaBlended = 4, // vertex alpha, blend source alpha / inverse source alpha
    kMeshNoZTest = 16,
    kMeshNoZWrite = 32,
    kMeshFog = 64,
    kMeshMipmapped = 0x80,
    kMeshAnisotropic = 0x100,
    kMeshLiquid = 0x200,
    kMeshBillboard = 0x400, // faces the camera
    kMeshBillboardUpright = 0x800,
    kMeshInstanceIndex = 0x1000,
};

// Load flags of Mesh_Load.
enum : uint32_t {
    kMeshLoadNoShare = 1,  // neither found in nor entered into the shared table
    kMeshLoadOwnLight = 2, // lit model on a light frame of its own
    // A lit copy of a model otherwise drawn as it is coloured (a kart in a
    // level with lamps): converted from the object with normals and
    // lighting whatever its surfaces' luminosity, kept apart from the plain
    // model in the shared table and never read from or written to the
    // model cache.
    kMeshLoadLitCopy = 8,
};

inline constexpr uint32_t kMeshMaxEnvMaps = 64;
inline constexpr uint32_t kMeshMaxSorted = 1280;
inline constexpr uint32_t kMeshPluginId = 0xDEADDEAD;

// An animated material: its texture steps through `frames` in the order of
// `indices`, one step every `frameTime` seconds.
struct TextureSequence {
    GpMaterial* material;
    uint32_t frameCount;
    GrTexture** frames; // one reference each
    uint32_t indexCount;
    uint32_t* indices; // each below frameCount
    float frameTime;   // seconds, above 0
};

// Shared by a loaded mesh and its instances; released with the last of them.
struct MeshModel {
    uint32_t refCount; // mesh records using it
    float lastOpacity; // -1 until the first draw applies one
    GrTexture* envMaps[kMeshMaxEnvMaps];
    uint32_t envMapCount;
    GpAtomic* atomic;
    GrTexDictionary* dictionary; // the model's own, or null
    GrFrame* lightFrame;         // kMeshLoadOwnLight: the atomic's own frame
    TextureSequence* sequences;
    uint32_t sequenceCount;
    // kMeshLiquid: the liquid whose waves the surface follows (null: none
    // found, the surface stays as built) and the geometry's triangles as
    // the liquid module reads them.
    Liquid* liquid;
    LiquidTriangle* liquidTriangles;
    uint32_t liquidTriangleCount;
};

// Pooled record: a loaded mesh (source null) or an instance of one.
struct Mesh {
    char* name; // own copy
    uint32_t nameHash;
    SkinWeights* perVertex; // bone weights of a skinned model, or null (freed with the record)
    Mesh* source;           // instance: the loaded mesh it was made from
    Mesh* nextInstance;     // loaded mesh: its first instance; instance: the next one
    uint32_t state;         // kMeshState*
    uint32_t renderFlags;   // kMesh*
    float opacity;          // 1 at load
    float opacityFactor;    // 1 at load
    MeshModel* model;
    int32_t instanceIndex;
    float keyFraction;
    char* adName; // own copy, or null
    uint32_t dynamicHandle, dynamicState;
    float time; // the record's own clock (Mesh_SetTime); copied by instances
    // Its own lit copy of the model (kMeshLoadLitCopy), drawn in its place
    // while an engine light is on; null for most. Not copied by instances.
    Mesh* litTwin;
};

// ---- Module --------------------------------------------------------------------

// Registers the 8-byte material extension that holds each material's
// description string (plugin id 0xDEADDEAD; the string is the material's
// own and freed with it). Runs before the rendering library opens; once per
// engine instance (a second call finds the registration). 1 registered.
int32_t Mesh_RegisterPlugin();

// Creates the pool, the shared-mesh table, the module frames (the atomic
// placement frame, the second world-lighting frame, the environment-map
// frame); environment coefficient -1 (keep the material's own).
void Mesh_Open();
// Destroys every mesh, the pool, the table and the module frames.
void Mesh_Close();
// The mesh pool and the shared-mesh table (null while the module is closed),
// for sizing at boot.
ObjectList* Mesh_GetPool();
ObjectList* Mesh_GetSharedTable();

// The material's description string (null for none), and its setter (the
// material keeps a copy; null clears it).
const char* Mesh_GetMaterialString(const GpMaterial* material);
void Mesh_SetMaterialString(GpMaterial* material, const char* text);

// ---- Loading, instances, destruction -----------------------------------------

// Mesh_LoadModel.
Mesh* Mesh_Load(const char* name, uint32_t loadFlags);
// Loads the model `name` (data name; a trailing ".lwo" in any case is cut):
// an instance of the loaded model of that name unless kMeshLoadNoShare, else
// from the model cache when it is there and not older than the object, else
// converted from "<name>.lwo" and written to the cache. Null when neither
// gives a model; the texture reader, dictionary and flags are left as they
// were.
Mesh* Mesh_LoadModel(const char* name, uint32_t loadFlags);
// Makes room for `spare` more instances than there are now (their records
// and names), so that that many can be made and destroyed without the
// heap. Called once a level has loaded.
void Mesh_KeepRoom(uint32_t spare);
// Makes every loaded model's device data now (its instance data, through
// the model's own pipeline, as its first draw would make it), so that no
// draw has to: a model first seen in the middle of a race (a weapon, a
// prop, another person's view) then takes no memory. For the end of a
// level's loading; a model loaded later is instanced at its first draw.
void Mesh_InstanceAhead();

// A new record copying the mesh's settings and sharing its model, at the
// head of the loaded mesh's instance chain. Null when the pool is full.
Mesh* Mesh_CreateInstance(Mesh* mesh);
// Releases the caller's record and clears *mesh. The model goes with its
// last record; when the loaded mesh of a chain goes first, its first
// instance takes its place (and its table entry).
void Mesh_Destroy(Mesh** mesh);

void Mesh_SetFlags(Mesh* mesh, uint32_t bits, int32_t on);
// index >= 0: stored with kMeshInstanceIndex; negative: 0 and the flag cleared.
void Mesh_SetInstanceIndex(Mesh* mesh, int32_t index);
// Non-zero: meshes loaded from now on get kMeshFog.
void Mesh_SetDefaultLoadFlag(int32_t value);
// While on, every mesh loaded gets a texture dictionary of its own.
void Mesh_SetOwnDictionaries(int32_t on);
// The same switch under the name game objects use around their loads, and
// its current value (1 on, 0 off).
void Mesh_SetNoTextureSharing(int32_t on);
int32_t Mesh_GetNoTextureSharing();
// The record's clock in seconds, which game objects advance by each frame's
// time step; 0 for null. Setting it on null does nothing.
float Mesh_GetTime(const Mesh* mesh);
void Mesh_SetTime(Mesh* mesh, float time);
// The model's bounding sphere in its own space: 1, or 0 with the outputs
// untouched when the mesh has no model geometry. Either output may be null.
int32_t Mesh_GetBoundingSphere(const Mesh* mesh, GrV3d* centre, float* radius);
// Coefficient given to cached environment-mapped materials when >= 0.
void Mesh_SetEnvCoefficient(float value);
// Frame the environment-map frame follows (Mesh_BeginRender).
void Mesh_SetEnvMapFrame(Frame* frame);

// ---- Drawing -------------------------------------------------------------------

// The camera frame the next scene render looks from.
void Mesh_SetCameraFrame(Frame* cameraFrame);
// Empties the sorted list; with material effects on, moves the environment
// map frame to the frame set by Mesh_SetEnvMapFrame.
void Mesh_BeginRender();
// The render walk's draw step for the mesh attached to `frame`, seen through
// `camera` from `cameraFrame`: billboards turned to the camera; 0 when the
// model's world sphere lies wholly outside a plane of the camera's view
// volume, else 1. Within the camera's draw distance (its far clip plane) an
// opaque mesh is drawn at once and a blended one queued on the sorted list
// (at most kMeshMaxSorted a frame; later ones are dropped).
int32_t Mesh_Render(SubCamera* camera, Frame* cameraFrame, Mesh* mesh, Frame* frame);
// Draws the sorted list farthest first and empties it.
// Meshes are drawn with the module's lighting: the engine lights that are on
// light a lit model (ambient and directional ones always, point and spot
// ones when their radius reaches the model's world sphere) in place of the
// rendering library's choice from the sectors the atomic was last tied to.
void Mesh_FlushSorted();
// Mesh_FlushSorted (the name the camera's scene render calls).
void Mesh_RenderDeferred();
// Entries on the sorted list.
uint32_t Mesh_GetSortedCount();

// ---- Materials and textures ----------------------------------------------------

// A new material: with a texture name, the texture is read (filter linear for
// ".png" names, linear with linear mipmaps otherwise) and the colour is white
// with the packed colour's alpha; without one the colour is the packed
// colour (0xAARRGGBB). Null when out of memory.
GpMaterial* Mesh_CreateMaterial(const char* textureName, uint32_t colour);
// Applies the material's description string to the mesh: a texture
// sequence (frame list read, frames loaded, timing from the first frame's
// ".sqt"), an environment map. 1 when an environment map was applied, else 1
// when a sequence was read, else 0.
int32_t Mesh_ParseMaterialString(Mesh* mesh, GpMaterial* material, const char* modelPath);
// Environment map of `amount` on the material while material effects are on
// and the mesh has fewer than kMeshMaxEnvMaps. 1 when applied.
int32_t Mesh_SetupEnvMap(Mesh* mesh, GpMaterial* material, const char* textureName, float amount);
// A picture in place of the mesh's environment maps (the player's
// reflection image): while material effects are on, and the mesh's atomic
// draws them, every environment texture of its model shows the sprite's
// raster; one that shows it already is left alone. The raster stays the
// sprite's: Mesh_ReleaseEnvMapRaster gives every texture showing it its own
// picture back, and a model released while its textures show another's
// raster gives them theirs back first. Null arguments do nothing.
void Mesh_SetEnvMapRaster(Mesh* mesh, const Sprite* sprite);
void Mesh_ReleaseEnvMapRaster(const Sprite* sprite);
// Timing of a sequence from the ".sqt" configuration named after its first
// frame (section "SQT": "TIME" seconds a frame, "IndexList" up to 60 frame
// numbers separated by ','): frame time 0.08 when missing or not above 0;
// indices 0 .. frames - 1 when there is no list.
void Mesh_LoadTextureSequence(const char* firstFrame, TextureSequence* sequence);
// Source texture reader: finds the image's "_Mask" companion in the model's
// folder, copies the image, its ".dds" variant, the mask and their platform
// variants into the file cache, then reads the cached copy.
GrTexture* Mesh_TextureReadCallback(const char* name, const char* maskName);
// Cache texture reader: the platform variant of the cached name, else the
// name itself, with its mask; named as asked, filter linear with linear
// mipmaps. Null when neither reads.
GrTexture* Mesh_ReadTexture(const char* name, const char* maskName);
// Copies the model folder's `name` (".psd" read as ".bmp"; with `extension`
// the name's own replaced) into the file cache, inside `platform` when
// given. 1 copied, 0 when the source does not open or the copy fails.
int32_t Mesh_CopyTextureToCache(const char* name, const char* platform, const char* extension);

// ---- Model cache ---------------------------------------------------------------

// A new mesh from the cached model stream of `name` (without ".lwo") with its
// material strings; null when it is missing or unreadable.
Mesh* Mesh_LoadDFF(const char* name);
// Writes the model stream and the material string files. Every file goes
// through a temporary name renamed over the target, so a failed write
// leaves the previous file (or none), never a part. 1 when all were written.
int32_t Mesh_SaveDFF(Mesh* mesh, const char* name);
int32_t Mesh_WriteMaterialCache(Mesh* mesh, const char* name);
void Mesh_ReadMaterialStrings(Mesh* mesh, const char* name);

// ---- Conversion ----------------------------------------------------------------

// Builds the mesh of a LightWave object (its geometry built with
// Lwo_BuildGeometry): one material per surface, one vertex per polygon
// corner, polygons of more than three corners split into a fan of triangles.
// `lit` 1 asks for normals and lighting unless every surface is fully
// luminous, 2 for them whatever the surfaces' luminosity. Null when the object has no triangles, needs more than 65535
// vertices or memory runs out.
Mesh* Mesh_ConvertObject(LwoObject* object, int32_t lit, const char* modelPath);

// ---- Line tests ----------------------------------------------------------------

// One triangle a line test meets: its index in the model's geometry, the
// point where the segment meets it, the fraction of the segment from its
// start to that point (0..1) and the triangle's unit normal
// (normalise((v1 - v0) x (v2 - v0))), all in the model's own space. A result
// above 0 ends the test.
using MeshLineCallback = int32_t (*)(void* data, int32_t triangle, const GrV3d* point, float fraction,
                                     const GrV3d* normal);
// Tests the segment from `start` to start + direction x length, given in
// the model's own space, against the triangles of the mesh's geometry (the
// collision tree built at conversion when it has one), calling `callback`
// for each triangle whose front the segment passes through, in no fixed
// order. 1 when the test ran; 0 for a mesh without geometry, a missing
// argument or a length that is not a finite number.
int32_t Mesh_LineIntersect(Mesh* mesh, const GrV3d* start, const GrV3d* direction, float length,
                           MeshLineCallback callback, void* data);

// ---- Vehicles ------------------------------------------------------------------

// Puts this module's model operations (a model loaded and attached to a
// frame, destroyed) into the hooks of raycast vehicles, keeping the other
// entries. The engine calls it when it opens the module.
void Mesh_InstallVehicleHooks();
