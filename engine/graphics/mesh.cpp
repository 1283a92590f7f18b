#include "engine/graphics/mesh.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "engine/core/cache.h"
#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/shell/state.h"
#include "engine/core/stream.h"
#include "engine/core/string.h"
#include "engine/graphics/dyncontent.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/lwo.h"
#include "engine/graphics/skinweights.h"
#include "engine/graphics/sprite.h"
#include "engine/physics/vhraycastvehicle.h"
#include "platform/win32/win32.h"
#include "render/plugin/anisot.h"
#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/filesys.h"
#include "render/core/image.h"
#include "render/core/immediate.h"
#include "render/core/texture.h"
#include "render/plugin/skin.h"
#include "render/d3d8/d3d8.h"
#include "render/d3d8/nativetex.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "render/world/atomic.h"
#include "render/world/d3d8light.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/material.h"
#include "render/world/tristrip.h"
#include "render/world/worldobj.h"

namespace {

constexpr uint32_t kPathSize = 260;
constexpr uint32_t kSequenceLineSize = 1024;
constexpr uint32_t kMaxSequenceIndices = 60;
constexpr float kDefaultFrameTime = 0.08f;
constexpr uint32_t kChannelColour = 0x434F4C52u; // "COLR"
constexpr uint32_t kChannelBump = 0x42554D50u;   // "BUMP"

// Geometry flags of the conversion.
constexpr uint32_t kConvertTextured = 4, kConvertPrelit = 8, kConvertNormals = 16, kConvertLit = 32,
                   kConvertModulate = 64, kConvertTextured2 = 128;

// Folders of the platform variants of a texture, the current platform second.
constexpr const char* kPlatformFolders[] = {"ps2", "pc", "xbox", "ngc"};
constexpr const char* kCurrentPlatform = "pc";

struct SortedEntry {
    Mesh* mesh;
    Frame* frame;
    float distanceSquared;
};

// Engine session: Mesh_Open .. Mesh_Close; the loading fields hold only
// while a model loads, the drawing fields while a scene renders.
struct MeshModule {
    ObjectList* meshes;
    ObjectList* names; // instances' names of up to kNameRoom - 1 characters
    NamedList* shared;
    GrFrame* atomicFrame; // places the atomic of every mesh without a light frame of its own
    GrFrame* lightFrame;  // the second world-lighting frame
    GrFrame* envFrame;    // environment maps look from here
    Frame* envFollow;
    float envCoefficient;
    int32_t defaultFog;
    int32_t ownDictionaries;

    uint32_t nameFlags; // of the model loading
    int32_t loadingFromCache;
    char textureFolder[kPathSize]; // data folder of the model loading, with its '\'

    // Environment textures showing a raster not their own
    // (Mesh_SetEnvMapRaster), with the raster each had before.
    struct LentPicture {
        GrTexture* texture;
        GrRaster* own;
    } lent[kMeshMaxEnvMaps];
    uint32_t lentCount;

    Frame* cameraFrame;
    SortedEntry sorted[kMeshMaxSorted];
    uint32_t sortedCount;
    GpAtomicCallBackRender wrappedRender; // the drawn atomic's own render callback
};

MeshModule g_mesh;

// ---- Material strings ------------------------------------------------------------

char*& StringSlot(const GpMaterial* material, int32_t offset)
{
    return *reinterpret_cast<char**>(reinterpret_cast<uintptr_t>(material) + uintptr_t(offset));
}

// The extension's offset in materials of the running engine instance, -1
// when it was not registered.
int32_t StringOffset() { return GpMaterialGetPluginOffset(kMeshPluginId); }

void* StringConstruct(void* object, int32_t offset, int32_t)
{
    StringSlot(static_cast<GpMaterial*>(object), offset) = nullptr;
    return object;
}

void* StringDestruct(void* object, int32_t offset, int32_t)
{
    char*& text = StringSlot(static_cast<GpMaterial*>(object), offset);
    Mem_Free(text);
    text = nullptr;
    return object;
}

// ---- Names and paths -------------------------------------------------------------

// snprintf that reports whether the whole text fitted; a path cut short
// would name another file.
__attribute__((format(printf, 3, 4))) bool Format(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (n >= 0 && size_t(n) < size) return true;
    if (size > 0) out[0] = '\0';
    return false;
}

bool EndsWithNoCase(const char* text, const char* end)
{
    const size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && strcasecmp(text + n - m, end) == 0;
}

const char* LastComponent(const char* path)
{
    const char* last = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/') last = c + 1;
    return last;
}

// "%s\%s\%s": the folder put before the last component, or in front of a
// bare name.  False when the result does not fit (a cut path names another
// file).
bool InsertFolder(char* out, size_t size, const char* path, const char* folder)
{
    const char* last = LastComponent(path);
    int written;
    if (last == path) {
        written = std::snprintf(out, size, "%s\\%s", folder, path);
    } else {
        const int head = int(last - path - 1);
        written = std::snprintf(out, size, "%.*s\\%s\\%s", head, path, folder, last);
    }
    return written >= 0 && size_t(written) < size;
}

// Render flags from the letters of a last component "&<letters>_...".
uint32_t LetterFlags(const char* last)
{
    if (last[0] != '&') return 0;
    const char* end = std::strchr(last, '_');
    const std::string_view letters(last + 1, end ? size_t(end - last - 1) : std::strlen(last + 1));
    const auto has = [&](char c) { return letters.find(c) != std::string_view::npos; };
    uint32_t flags = 0;
    if (has('A'))
        flags |= kMeshAdditive;
    else if (has('S'))
        flags |= kMeshSubtractive;
    else if (has('T'))
        flags |= kMeshAlphaBlended;
    if (has('W')) flags |= kMeshNoZTest;
    if (has('R')) flags |= kMeshNoZWrite;
    if (has('M')) flags |= kMeshMipmapped | kMeshAnisotropic;
    if (has('F')) flags |= kMeshAnisotropic;
    if (has('L')) flags |= kMeshLiquid;
    if (has('C')) flags |= kMeshBillboard;
    if (has('C') && has('Y')) flags |= kMeshBillboardUpright;
    return flags;
}

// Blend and z flags from the prefixes and infixes of the upper-cased last
// component.
uint32_t AffixFlags(const char* last)
{
    char upper[kPathSize];
    size_t n = 0;
    for (; last[n] && n + 1 < sizeof upper; ++n) upper[n] = char(std::toupper(static_cast<unsigned char>(last[n])));
    upper[n] = '\0';
    uint32_t flags = 0;
    if (std::strncmp(upper, "A_", 2) == 0)
        flags |= kMeshAdditive;
    else if (std::strncmp(upper, "S_", 2) == 0)
        flags |= kMeshSubtractive;
    else if (std::strncmp(upper, "T_", 2) == 0)
        flags |= kMeshAlphaBlended;
    if (std::strstr(upper, "_ZT")) flags |= kMeshNoZTest;
    if (std::strstr(upper, "_ZW")) flags |= kMeshNoZWrite;
    return flags;
}

// The model's data folder with its trailing '\' ("" for a bare name).
void SetTextureFolder(const char* model)
{
    const size_t head = size_t(LastComponent(model) - model);
    std::snprintf(g_mesh.textureFolder, sizeof g_mesh.textureFolder, "%.*s", int(head), model);
}

// Cache path of a data name with its own extension, inside the data folder
// ("Data\[Cache]\..."), the form texture names take.
bool CacheTextureName(char* out, const char* dataName)
{
    const char* extension = File_GetExtension(dataName);
    Cache_GetPath(out, dataName, 1, extension ? "%s" : nullptr, extension);
    return out[0] != '\0';
}

// ---- Cache files -------------------------------------------------------------------

// ---- Model records -------------------------------------------------------------

void ForEachMaterial(const Mesh* mesh, void (*each)(GpMaterial*, void*), void* data)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !mesh->model->atomic->geometry) return;
    const GpMaterialList& list = mesh->model->atomic->geometry->matList;
    for (int32_t i = 0; i < list.numMaterials; ++i) each(list.materials[i], data);
}

// Gives the texture its own picture back when it shows another's.
void ReturnOwnPicture(GrTexture* texture)
{
    for (uint32_t i = 0; i < g_mesh.lentCount; ++i) {
        if (g_mesh.lent[i].texture != texture) continue;
        GrTextureSetRaster(texture, g_mesh.lent[i].own);
        g_mesh.lent[i] = g_mesh.lent[--g_mesh.lentCount];
        return;
    }
}

void ReleaseModel(MeshModel* model)
{
    // Destroying a texture destroys the raster it shows: its own, never a
    // lent one.
    for (uint32_t i = 0; i < model->envMapCount; ++i) ReturnOwnPicture(model->envMaps[i]);
    for (uint32_t i = 0; i < model->sequenceCount; ++i) {
        TextureSequence& s = model->sequences[i];
        for (uint32_t f = 0; f < s.frameCount; ++f) GrTextureDestroy(s.frames[f]);
        Mem_Free(s.frames);
        Mem_Free(s.indices);
    }
    Mem_Free(model->sequences);
    for (uint32_t i = 0; i < model->envMapCount; ++i) GrTextureDestroy(model->envMaps[i]);
    if (GpAtomic* atomic = model->atomic) {
        if (GpAtomicGetWorld(atomic)) GpWorldRemoveAtomic(GpAtomicGetWorld(atomic), atomic);
        GpAtomicSetFrame(atomic, nullptr);
        GpAtomicDestroy(atomic);
    }
    if (model->lightFrame) GrFrameDestroy(model->lightFrame);
    if (model->dictionary) GrTexDictionaryDestroy(model->dictionary);
    Mem_Free(model->liquidTriangles);
    Mem_Free(model);
}

// A pooled record with a new model holding `atomic` (null: none yet). Null
// when the pool or memory runs out.
Mesh* NewMesh(GpAtomic* atomic)
{
    if (!g_mesh.meshes) return nullptr;
    auto* mesh = static_cast<Mesh*>(List_Alloc(g_mesh.meshes));
    auto* model = static_cast<MeshModel*>(Mem_CallocAligned(sizeof(MeshModel), 8));
    if (!mesh || !model) {
        if (mesh) List_Free(g_mesh.meshes, mesh);
        Mem_Free(model);
        return nullptr;
    }
    model->refCount = 1;
    model->lastOpacity = -1.0f;
    model->atomic = atomic;
    mesh->model = model;
    mesh->opacity = 1.0f;
    mesh->opacityFactor = 1.0f;
    return mesh;
}

void SetMaterialAlpha(GpMaterial* material, void* alpha) { material->color.alpha = *static_cast<uint8_t*>(alpha); }

// The liquid a liquid model follows is the one named by its object path;
// the liquid module reads the geometry's triangles from a table of its own,
// made once per model.
static_assert(sizeof(LiquidTriangle) == sizeof(GpTriangle));
void BindLiquid(MeshModel* model, const char* objectPath)
{
    model->liquid = Liquid_FindByMaterial(objectPath);
    const GpGeometry* geometry = model->atomic ? model->atomic->geometry : nullptr;
    if (model->liquidTriangles || !geometry || !geometry->triangles || geometry->numTriangles <= 0) return;
    const auto count = uint32_t(geometry->numTriangles);
    auto* table =
        static_cast<LiquidTriangle*>(Mem_AllocAligned(count * sizeof(LiquidTriangle), alignof(LiquidTriangle)));
    if (!table) return;
    for (uint32_t t = 0; t < count; ++t) {
        const GpTriangle& triangle = geometry->triangles[t];
        table[t] =
            LiquidTriangle{{triangle.vertIndex[0], triangle.vertIndex[1], triangle.vertIndex[2]}, triangle.matIndex};
    }
    model->liquidTriangles = table;
    model->liquidTriangleCount = count;
}

// ---- Drawing -------------------------------------------------------------------

void SetState(int32_t state, uintptr_t value) { GrRenderStateSet(state, reinterpret_cast<void*>(value)); }

void ApplyRenderStates(uint32_t flags)
{
    uintptr_t source = grBLENDSRCALPHA, destination = grBLENDINVSRCALPHA;
    if (flags & kMeshAdditive) {
        source = grBLENDONE;
        destination = grBLENDONE;
    } else if (flags & kMeshSubtractive) {
        source = grBLENDZERO;
        destination = grBLENDINVSRCCOLOR;
    }
    SetState(grRENDERSTATEVERTEXALPHAENABLE, (flags & (kMeshAdditive | kMeshSubtractive | kMeshAlphaBlended)) ? 1 : 0);
    SetState(grRENDERSTATESRCBLEND, source);
    SetState(grRENDERSTATEDESTBLEND, destination);
    SetState(grRENDERSTATEZTESTENABLE, (flags & kMeshNoZTest) ? 0 : 1);
    SetState(grRENDERSTATEZWRITEENABLE, (flags & kMeshNoZWrite) ? 0 : 1);
    SetState(grRENDERSTATEFOGENABLE, (flags & kMeshFog) ? 1 : 0);
}

// The frame the model's atomic hangs from while drawn.
GrFrame* PlacementFrame(const Mesh* mesh)
{
    return mesh->model->lightFrame ? mesh->model->lightFrame : g_mesh.atomicFrame;
}

void PlaceAtomic(Mesh* mesh, Frame* frame)
{
    GrFrame* placement = PlacementFrame(mesh);
    Frame_GetGrMatrix(frame, GrFrameGetMatrix(placement));
    GrFrameUpdateObjects(placement);
    if (GpAtomicGetFrame(mesh->model->atomic) != placement) GpAtomicSetFrame(mesh->model->atomic, placement);
}

void UnplaceAtomic(Mesh* mesh)
{
    if (!mesh->model->lightFrame) GpAtomicSetFrame(mesh->model->atomic, nullptr);
}

// Shows each sequenced material's frame for the current time.
void StepSequences(MeshModel* model)
{
    const float now = State_GetTotalTime();
    for (uint32_t i = 0; i < model->sequenceCount; ++i) {
        const TextureSequence& s = model->sequences[i];
        if (s.indexCount == 0 || s.frameCount == 0) continue;
        const auto step = uint64_t(std::max(0.0f, now) / s.frameTime);
        const uint32_t frame = s.indices[step % s.indexCount];
        if (frame < s.frameCount && s.material->texture != s.frames[frame])
            GpMaterialSetTexture(s.material, s.frames[frame]);
    }
}

// ---- Lighting ------------------------------------------------------------------

int32_t IsOn(void* entry, void*) { return static_cast<const EngineLight*>(entry)->on ? 1 : 0; }

// True while an engine light is on (a level with its lights).
bool AnyLightOn()
{
    ObjectList* lights = Light_GetPool();
    return lights && List_ForEach(lights, IsOn, nullptr) != nullptr;
}

// The device has this many light slots; a pass that sets more is cut at
// its end, so a draw's local lights are set strongest first and the rest
// left out.
constexpr int32_t kLocalLightSlots = 8;

struct LocalLight {
    GpLight* light;
    float strength;
};

struct LightPass {
    const GrSphere* sphere;
    bool normals;
    bool global; // an ambient or directional light was found
    bool any;    // a light was set
    // The strongest local lights that reach the atomic, strongest first.
    LocalLight local[kLocalLightSlots];
    int32_t localCount;
};

// What a local light gives the nearest point of the atomic's sphere: its
// brightest channel over the device's attenuation at that distance (the
// lights of a pass are ranked by it).
float LocalStrength(GpLight* light, float distance)
{
    const GpD3D8LightExt* ext = GpD3D8LightGetExt(light);
    const float radius = light->radius;
    const float d = std::max(0.0f, distance);
    float attenuation = 1.0f;
    if (ext && radius > 0.0f)
        attenuation =
            ext->attenuation[0] + ext->attenuation[1] * d / radius + ext->attenuation[2] * d * d / (radius * radius);
    const float brightest = std::max({light->color.red, light->color.green, light->color.blue});
    return attenuation > 0.0f ? brightest / attenuation : brightest;
}

// Keeps `candidate` among the pass's strongest local lights (a short
// insertion: the list holds at most the device's slots).
void RankLocal(LightPass* pass, LocalLight candidate)
{
    int32_t at = pass->localCount;
    while (at > 0 && pass->local[at - 1].strength < candidate.strength) --at;
    if (at >= kLocalLightSlots) return;
    const int32_t last = std::min(pass->localCount, kLocalLightSlots - 1);
    for (int32_t i = last; i > at; --i) pass->local[i] = pass->local[i - 1];
    pass->local[at] = candidate;
    if (pass->localCount < kLocalLightSlots) ++pass->localCount;
}

int32_t SelectLight(void* entry, void* data)
{
    const auto* light = static_cast<const EngineLight*>(entry);
    auto* pass = static_cast<LightPass*>(data);
    if (!light->on || !light->light || !(GpLightGetFlags(light->light) & gpLIGHTLIGHTATOMICS)) return 0;
    switch (GpLightGetType(light->light)) {
    case gpLIGHTAMBIENT:
        GpD3D8LightsAddAmbient(light->light);
        pass->global = pass->any = true;
        break;
    case gpLIGHTDIRECTIONAL:
        pass->global = pass->any = true;
        if (pass->normals) GpD3D8LightSetDirectional(light->light);
        break;
    default: {
        if (!pass->normals || !light->libraryFrame || light->light->radius <= 0.0f) break;
        const GrV3d& at = GrFrameGetLTM(light->libraryFrame)->pos;
        const GrV3d& centre = pass->sphere->center;
        const float dx = at.x - centre.x, dy = at.y - centre.y, dz = at.z - centre.z;
        const float reach = light->light->radius + pass->sphere->radius;
        const float distanceSquared = dx * dx + dy * dy + dz * dz;
        if (reach * reach > distanceSquared)
            RankLocal(pass,
                      {light->light, LocalStrength(light->light, std::sqrt(distanceSquared) - pass->sphere->radius)});
        break;
    }
    }
    return 0;
}

// The lighting step of a model's draw. A model's atomic hangs from the
// placement frame only while it is drawn, so the world sectors it was tied
// to at the last synchronisation say nothing of where it is: the engine
// lights that are on are chosen by themselves, the local ones by whether
// their radius reaches the atomic's world sphere, the strongest of those
// where more reach it than the device has slots.
void SelectLights(void* object)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    const GpGeometry* geometry = atomic->geometry;
    ObjectList* lights = Light_GetPool();
    if (!geometry || !(geometry->flags & gpGEOMETRYLIGHT) || !lights) {
        GpD3D8LightsEnable(0, gpD3D8INSTANCEATOMIC);
        return;
    }
    LightPass pass{};
    pass.sphere = GpAtomicGetWorldBoundingSphere(atomic);
    pass.normals = (geometry->flags & gpGEOMETRYNORMALS) != 0;
    GpD3D8LightsResetAmbient();
    List_ForEach(lights, SelectLight, &pass);
    for (int32_t i = 0; i < pass.localCount; ++i)
        if (GpD3D8LightSetLocal(pass.local[i].light)) pass.any = true;
    GrD3D8SetRenderState(D3DRS_AMBIENT, pass.global ? 0xFFFFFFFFu : 0u);
    GpD3D8LightsEnable(pass.any ? 1 : 0, gpD3D8INSTANCEATOMIC);
}

// Wrapped around a drawn atomic's render callback: the atomic nodes of the
// pipeline it runs light it with SelectLights for this draw only.
GpAtomic* RenderWithEngineLights(GpAtomic* atomic)
{
    GrPipeline* pipeline = atomic->pipeline ? atomic->pipeline : GpAtomicGetDefaultPipeline();
    GrD3D8AllInOneNodeData* swapped[kGrPipelineMaxNodes];
    uint32_t count = 0;
    for (uint32_t i = 0; pipeline && i < pipeline->numNodes && count < kGrPipelineMaxNodes; ++i) {
        GrPipelineNode* node = &pipeline->nodes[i];
        if (!node->privateData || node->privateDataSize < sizeof(GrD3D8AllInOneNodeData)) continue;
        GrD3D8AllInOneNodeData* callbacks = GpD3D8AllInOneGetNodeData(node);
        if (callbacks->lighting != GpD3D8AtomicLighting) continue;
        callbacks->lighting = SelectLights;
        swapped[count++] = callbacks;
    }
    GpAtomic* drawn = g_mesh.wrappedRender(atomic);
    for (uint32_t i = 0; i < count; ++i) swapped[i]->lighting = GpD3D8AtomicLighting;
    return drawn;
}

// A liquid model follows its liquid's waves where this instance stands.
void DeformLiquid(MeshModel* model, Frame* frame, float distanceSquared)
{
    if (!model->liquid || !model->liquidTriangles) return;
    Matrix4 world;
    Frame_GetWorldMatrix(frame, &world);
    const float radius = GpAtomicGetWorldBoundingSphere(model->atomic)->radius;
    Liquid_DeformMesh(model->liquid, model->atomic->geometry, Liquid_GetGeometryAccess(), model->liquidTriangles,
                      model->liquidTriangleCount, &world, distanceSquared, radius);
}

// The opacity a record is drawn at, applied to its model's materials when
// it is not the one they have.
void ApplyOpacity(Mesh* mesh, float opacity)
{
    MeshModel* model = mesh->model;
    if (opacity != model->lastOpacity) {
        const float scaled = std::clamp(opacity, 0.0f, 1.0f) * 255.0f;
        uint8_t alpha = uint8_t(scaled);
        if ((mesh->state & kMeshStateBlended) && alpha > 254) alpha = 254;
        ForEachMaterial(mesh, SetMaterialAlpha, &alpha);
        // The driver folds the material colour into prelit vertex colours
        // when it instances the geometry: without a new instance the first
        // alpha drawn would stay for good (an item that first showed fully
        // dissolved would never appear).
        GpGeometry* geometry = model->atomic->geometry;
        if (geometry && (geometry->flags & gpGEOMETRYPRELIT) && (geometry->flags & gpGEOMETRYMODULATEMATERIALCOLOR)) {
            GpGeometryLock(geometry, gpGEOMETRYLOCKPRELIGHT);
            GpGeometryUnlock(geometry);
        }
        if (opacity < 1.0f) mesh->state |= kMeshStateBlended;
        mesh->state = alpha == 0 ? mesh->state | kMeshStateInvisible : mesh->state & ~kMeshStateInvisible;
        model->lastOpacity = opacity;
    }
}

// Opacity applied to the materials, then the atomic drawn; the atomic must
// be placed. `distanceSquared` is the frame's from the camera.
void Draw(Mesh* mesh, Frame* frame, float distanceSquared)
{
    MeshModel* model = mesh->model;
    ApplyOpacity(mesh, frame->opacity / 255.0f * mesh->opacity * mesh->opacityFactor);
    if (mesh->state & kMeshStateInvisible) return;
    StepSequences(model);
    DeformLiquid(model, frame, distanceSquared);
    // A skinned model's atomic is posed by this record's bones for this
    // draw only: instances share the atomic.
    SkinWeights_Pose(mesh->perVertex, model->atomic, frame);
    GpAtomic* atomic = model->atomic;
    if (atomic->renderCallBack == RenderWithEngineLights) {
        GpAtomicRender(atomic);
    } else {
        g_mesh.wrappedRender = atomic->renderCallBack;
        atomic->renderCallBack = RenderWithEngineLights;
        GpAtomicRender(atomic);
        atomic->renderCallBack = g_mesh.wrappedRender;
    }
    if (mesh->perVertex) GpSkinAtomicSetHAnimHierarchy(atomic, nullptr);
}

// ---- Environment maps ------------------------------------------------------------

// Puts the environment map on the material (the caller has checked that
// material effects are on). A material read from the model cache carries
// the effect from the stream but no frame: its frame and texture are set,
// and its coefficient when the module's is 0 or more. Any other material
// (a cached one whose stream lost the effect included) gets the whole
// effect, with frame-buffer alpha, and its atomic the material-effects
// pipeline.
bool ApplyEnvEffect(GpAtomic* atomic, GpMaterial* material, GrTexture* texture, float amount, bool fromCache)
{
    const float coefficient = fromCache && g_mesh.envCoefficient >= 0.0f ? g_mesh.envCoefficient : amount;
    if (fromCache && GpMatFXMaterialGetSlot(material, gpMATFXENVMAP)) {
        GpMatFXMaterialSetEnvMapFrame(material, g_mesh.envFrame);
        GpMatFXMaterialSetEnvMapTexture(material, texture);
        if (g_mesh.envCoefficient >= 0.0f) GpMatFXMaterialSetEnvMapCoefficient(material, coefficient);
        return true;
    }
    if (!GpMatFXMaterialSetEffects(material, gpMATFXEFFECTENVMAP) ||
        !GpMatFXMaterialSetupEnvMap(material, texture, g_mesh.envFrame, 1, coefficient))
        return false;
    if (atomic) GpMatFXAtomicEnableEffects(atomic);
    return true;
}

} // namespace

// ---- Module ------------------------------------------------------------------------

int32_t Mesh_RegisterPlugin()
{
    if (StringOffset() >= 0) return 1;
    return GpMaterialRegisterPlugin(int32_t(sizeof(char*)), kMeshPluginId, StringConstruct, StringDestruct, nullptr) >=
                   0
               ? 1
               : 0;
}

namespace {

// An instance's names are copies of its mesh's; the short ones (all the
// game's) come from a pool made when the module opens, so that a weapon or
// a piece of debris made in the middle of a race takes no memory for them.
constexpr uint32_t kNameRoom = 64;
constexpr uint32_t kReservedNames = 128;

char* CopyName(const char* name)
{
    if (name == nullptr) return nullptr;
    const size_t length = std::strlen(name);
    if (length < kNameRoom && g_mesh.names != nullptr) {
        if (auto* copy = static_cast<char*>(List_Alloc(g_mesh.names))) {
            std::memcpy(copy, name, length + 1);
            return copy;
        }
    }
    return Mem_StrDup(name);
}

// A name from the pool goes back to it, any other to the heap.
void FreeName(char* name)
{
    if (name == nullptr) return;
    const uint32_t before = List_GetCount(g_mesh.names);
    if (g_mesh.names == nullptr || List_Free(g_mesh.names, name) == before) Mem_Free(name);
}

} // namespace

void Mesh_Open()
{
    Mesh_Close();
    g_mesh.meshes = List_Create(sizeof(Mesh), 8);
    g_mesh.names = List_Create(kNameRoom, 8);
    List_Reserve(g_mesh.names, kReservedNames);
    g_mesh.shared = NamedList_Create();
    g_mesh.atomicFrame = GrFrameCreate();
    g_mesh.lightFrame = GrFrameCreate();
    g_mesh.envFrame = GrFrameCreate();
    g_mesh.envCoefficient = -1.0f;
    if (GrFrame* root = Engine_GetRootFrame()) {
        if (g_mesh.lightFrame) GrFrameAddChild(root, g_mesh.lightFrame);
        if (g_mesh.envFrame) GrFrameAddChild(root, g_mesh.envFrame);
    }
}

ObjectList* Mesh_GetPool() { return g_mesh.meshes; }

ObjectList* Mesh_GetSharedTable() { return g_mesh.shared; }

void Mesh_Close()
{
    if (g_mesh.meshes) {
        // Instances first, so that loaded meshes release their models last.
        for (int pass = 0; pass < 2; ++pass) {
            uint32_t count = 0;
            void** all = List_ToArray(g_mesh.meshes, &count);
            for (uint32_t i = 0; i < count; ++i) {
                auto* mesh = static_cast<Mesh*>(all[i]);
                if (pass == 1 || mesh->source) Mesh_Destroy(&mesh);
            }
            Mem_Free(all);
        }
    }
    NamedList_Destroy(&g_mesh.shared);
    List_Destroy(&g_mesh.meshes);
    List_Destroy(&g_mesh.names);
    for (GrFrame** frame : {&g_mesh.atomicFrame, &g_mesh.lightFrame, &g_mesh.envFrame}) {
        if (*frame) GrFrameDestroy(*frame);
        *frame = nullptr;
    }
    g_mesh = MeshModule{};
}

const char* Mesh_GetMaterialString(const GpMaterial* material)
{
    const int32_t offset = StringOffset();
    return material && offset >= 0 ? StringSlot(material, offset) : nullptr;
}

void Mesh_SetMaterialString(GpMaterial* material, const char* text)
{
    const int32_t offset = StringOffset();
    if (!material || offset < 0) return;
    char*& slot = StringSlot(material, offset);
    Mem_Free(slot);
    slot = text ? Mem_StrDup(text) : nullptr;
}

// ---- Loading, instances, destruction -------------------------------------------

Mesh* Mesh_Load(const char* name, uint32_t loadFlags) { return Mesh_LoadModel(name, loadFlags); }

Mesh* Mesh_LoadModel(const char* name, uint32_t loadFlags)
{
    if (!name || !g_mesh.meshes) return nullptr;
    char base[kPathSize];
    std::snprintf(base, sizeof base, "%s", name);
    if (EndsWithNoCase(base, ".lwo")) base[std::strlen(base) - 4] = '\0';
    char objectPath[kPathSize + 4];
    std::snprintf(objectPath, sizeof objectPath, "%s.lwo", base);

    // A lit copy is shared under a name of its own beside the plain model.
    const bool litCopy = (loadFlags & kMeshLoadLitCopy) != 0;
    char key[kPathSize + 8];
    std::snprintf(key, sizeof key, "%s%s", base, litCopy ? "|lit" : "");
    if (!(loadFlags & kMeshLoadNoShare)) {
        if (auto* loaded = static_cast<Mesh*>(NamedList_Find(g_mesh.shared, key, nullptr))) {
            Mesh* instance = Mesh_CreateInstance(loaded);
            // The find counted a reference for the new instance, which
            // Mesh_CreateInstance counted again.
            NamedList_Release(g_mesh.shared, loaded);
            return instance;
        }
    }

    // Loading state: the texture reader, the name flags, the texture folder
    // and dictionary, all put back at the end.
    const GrTextureCallBackRead previousReader = GrTextureGetReadCallBack();
    GrTexDictionary* previousDictionary = GrTexDictionaryGetCurrent();
    const uint32_t previousFlags = g_mesh.nameFlags;
    char previousFolder[kPathSize];
    std::memcpy(previousFolder, g_mesh.textureFolder, sizeof previousFolder);
    const char* last = LastComponent(base);
    g_mesh.nameFlags = LetterFlags(last);
    SetTextureFolder(base);
    GrTexDictionary* dictionary = nullptr;
    if (g_mesh.ownDictionaries && (dictionary = GrTexDictionaryCreate()) != nullptr)
        GrTexDictionarySetCurrent(dictionary);

    // Cache first, unless the object is newer than the cached stream.
    GrTextureSetReadCallBack(Mesh_ReadTexture);
    char stream[kPathSize];
    Cache_GetPath(stream, base, 0, "dff");
    Mesh* mesh = litCopy || Cache_NeedsRebuild(objectPath, stream) ? nullptr : Mesh_LoadDFF(base);
    if (mesh) {
        ForEachMaterial(
            mesh, [](GpMaterial* m, void* data) { Mesh_ParseMaterialString(static_cast<Mesh*>(data), m, nullptr); },
            mesh);
    } else {
        GrTextureSetReadCallBack(Mesh_TextureReadCallback);
        LwoObject* object = Lwo_Load(objectPath, LWO_ALL_LAYERS);
        if (object && Lwo_BuildGeometry(object))
            mesh = Mesh_ConvertObject(object, litCopy ? 2 : (loadFlags & kMeshLoadOwnLight) ? 1 : 0, base);
        Lwo_Free(&object);
        if (mesh) {
            mesh->renderFlags = g_mesh.nameFlags & 0xFFFF;
            ForEachMaterial(
                mesh, [](GpMaterial* m, void* data) { Mesh_ParseMaterialString(static_cast<Mesh*>(data), m, nullptr); },
                mesh);
            if (!litCopy) Mesh_SaveDFF(mesh, base);
        }
    }

    if (mesh) {
        mesh->name = Mem_StrDup(base);
        mesh->nameHash = String_Hash(base, 1, 1);
        DynamicContent_CheckMesh(mesh, base);

        // Settings from the load flags, the fog option and the name.
        MeshModel* model = mesh->model;
        model->lastOpacity = -1.0f;
        model->dictionary = dictionary;
        dictionary = nullptr;
        if ((loadFlags & kMeshLoadOwnLight) && (model->lightFrame = GrFrameCreate()) != nullptr) {
            mesh->state |= kMeshStateOwnLightFrame;
            GpAtomicSetFrame(model->atomic, model->lightFrame);
        }
        if (g_mesh.defaultFog) mesh->renderFlags |= kMeshFog;
        mesh->renderFlags |= AffixFlags(last);
        if (mesh->renderFlags & (kMeshAdditive | kMeshSubtractive | kMeshAlphaBlended)) {
            mesh->state |= kMeshStateBlended;
            if (mesh->renderFlags & (kMeshAdditive | kMeshSubtractive)) mesh->renderFlags &= ~kMeshFog;
        }
        if (mesh->renderFlags & kMeshLiquid) BindLiquid(model, objectPath);
        if (mesh->state & kMeshStateBlended) {
            uint8_t alpha = 254; // the pipeline then always draws the model as transparent
            ForEachMaterial(mesh, SetMaterialAlpha, &alpha);
        }
    }

    GrTextureSetReadCallBack(previousReader);
    GrTexDictionarySetCurrent(previousDictionary);
    if (dictionary) GrTexDictionaryDestroy(dictionary);
    g_mesh.nameFlags = previousFlags;
    std::memcpy(g_mesh.textureFolder, previousFolder, sizeof previousFolder);
    if (mesh && !(loadFlags & kMeshLoadNoShare)) {
        mesh->state |= kMeshStateShared;
        NamedList_Add(g_mesh.shared, key, mesh, 0);
    }
    return mesh;
}

void Mesh_KeepRoom(uint32_t spare)
{
    if (g_mesh.meshes != nullptr) List_KeepRoom(g_mesh.meshes, spare);
    if (g_mesh.names != nullptr) List_KeepRoom(g_mesh.names, 2 * spare);
}

namespace {

// One record's model instanced ahead (see Mesh_InstanceAhead), handed
// over as the record's draw hands it: a skinned record's with its bones'
// hierarchy, and a model never drawn with the opacity a record at full
// opacity is drawn at (its materials' alpha folded into prelit colours
// would otherwise make the first draw fill the vertices again, and take
// back a merge of copies with new memory).  A record not at full opacity
// is left to its draw, which marks it blended.  `data` is the pass: 0 the
// skinned records, 1 the rest.
int32_t InstanceAhead(void* entry, void* data)
{
    auto* mesh = static_cast<Mesh*>(entry);
    MeshModel* model = mesh->model;
    if (!model || !model->atomic || !model->atomic->geometry) return 0;
    GpHAnimHierarchy* bones = mesh->perVertex ? mesh->perVertex->hierarchy : nullptr;
    if ((bones != nullptr) != (*static_cast<int*>(data) == 0)) return 0;
    const float opacity = mesh->opacity * mesh->opacityFactor;
    if (model->lastOpacity < 0.0f && opacity >= 1.0f) ApplyOpacity(mesh, opacity);
    if (bones) GpSkinAtomicSetHAnimHierarchy(model->atomic, bones);
    GpD3D8AtomicInstanceAhead(model->atomic);
    if (bones) GpSkinAtomicSetHAnimHierarchy(model->atomic, nullptr);
    return 0;
}

} // namespace

void Mesh_InstanceAhead()
{
    for (int pass = 0; pass < 2; ++pass) List_ForEach(g_mesh.meshes, InstanceAhead, &pass);
}

Mesh* Mesh_CreateInstance(Mesh* mesh)
{
    if (!mesh || !mesh->model || !g_mesh.meshes) return nullptr;
    Mesh* holder = mesh->source ? mesh->source : mesh;
    auto* instance = static_cast<Mesh*>(List_Alloc(g_mesh.meshes));
    if (!instance) return nullptr;
    *instance = *mesh;
    instance->name = CopyName(mesh->name);
    instance->adName = CopyName(mesh->adName);
    instance->perVertex = nullptr;
    instance->litTwin = nullptr;
    instance->state &= ~kMeshStateShared;
    instance->source = holder;
    instance->nextInstance = holder->nextInstance;
    holder->nextInstance = instance;
    ++mesh->model->refCount;
    if (holder->state & kMeshStateShared) NamedList_AddRef(g_mesh.shared, holder);
    DynamicContent_CopyToInstance(mesh, instance);
    return instance;
}

void Mesh_Destroy(Mesh** handle)
{
    if (!handle || !*handle) return;
    Mesh* mesh = *handle;
    *handle = nullptr;
    Mesh_Destroy(&mesh->litTwin);
    FreeName(mesh->name);
    FreeName(mesh->adName);
    SkinWeights_Free(&mesh->perVertex);

    // Out of the chain: an instance is unlinked from its loaded mesh; a
    // loaded mesh with instances hands its place to the first of them.
    Mesh* holder = mesh->source ? mesh->source : mesh;
    const bool shared = (holder->state & kMeshStateShared) != 0;
    if (shared) NamedList_Release(g_mesh.shared, holder);
    if (mesh->source) {
        for (Mesh** link = &holder->nextInstance; *link; link = &(*link)->nextInstance) {
            if (*link == mesh) {
                *link = mesh->nextInstance;
                break;
            }
        }
    } else if (Mesh* heir = mesh->nextInstance) {
        heir->source = nullptr;
        for (Mesh* i = heir->nextInstance; i; i = i->nextInstance) i->source = heir;
        if (shared) {
            NamedList_Replace(g_mesh.shared, mesh, heir);
            heir->state |= kMeshStateShared;
        }
    }

    if (MeshModel* model = mesh->model; model && --model->refCount == 0) ReleaseModel(model);
    List_Free(g_mesh.meshes, mesh);
}

void Mesh_SetFlags(Mesh* mesh, uint32_t bits, int32_t on)
{
    if (mesh) mesh->renderFlags = String_SetBits(mesh->renderFlags, bits, on);
}

void Mesh_SetInstanceIndex(Mesh* mesh, int32_t index)
{
    if (!mesh) return;
    mesh->instanceIndex = index >= 0 ? index : 0;
    Mesh_SetFlags(mesh, kMeshInstanceIndex, index >= 0);
}

void Mesh_SetDefaultLoadFlag(int32_t value) { g_mesh.defaultFog = value != 0; }
void Mesh_SetOwnDictionaries(int32_t on) { g_mesh.ownDictionaries = on != 0; }
void Mesh_SetNoTextureSharing(int32_t on) { g_mesh.ownDictionaries = on != 0; }
int32_t Mesh_GetNoTextureSharing() { return g_mesh.ownDictionaries ? 1 : 0; }

float Mesh_GetTime(const Mesh* mesh) { return mesh ? mesh->time : 0.0f; }

void Mesh_SetTime(Mesh* mesh, float time)
{
    if (mesh) mesh->time = time;
}

int32_t Mesh_GetBoundingSphere(const Mesh* mesh, GrV3d* centre, float* radius)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !GpAtomicGetGeometry(mesh->model->atomic)) return 0;
    const GrSphere& sphere = mesh->model->atomic->boundingSphere;
    if (centre) *centre = sphere.center;
    if (radius) *radius = sphere.radius;
    return 1;
}
void Mesh_SetEnvCoefficient(float value) { g_mesh.envCoefficient = value; }
void Mesh_SetEnvMapFrame(Frame* frame) { g_mesh.envFollow = frame; }

// ---- Drawing -----------------------------------------------------------------------

void Mesh_SetCameraFrame(Frame* cameraFrame) { g_mesh.cameraFrame = cameraFrame; }

void Mesh_BeginRender()
{
    g_mesh.sortedCount = 0;
    if (Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS) && g_mesh.envFollow && g_mesh.envFrame) {
        Frame_GetGrMatrix(g_mesh.envFollow, GrFrameGetMatrix(g_mesh.envFrame));
        GrFrameUpdateObjects(g_mesh.envFrame);
    }
}

int32_t Mesh_Render(SubCamera* camera, Frame* cameraFrame, Mesh* mesh, Frame* frame)
{
    if (mesh && mesh->litTwin && mesh->litTwin->model && AnyLightOn()) {
        // The twin is drawn as the record stands.
        Mesh* twin = mesh->litTwin;
        twin->opacity = mesh->opacity;
        twin->opacityFactor = mesh->opacityFactor;
        twin->time = mesh->time;
        mesh = twin;
    }
    if (!mesh || !mesh->model || !mesh->model->atomic || !frame) return 1;
    GpAtomic* atomic = mesh->model->atomic;

    if ((mesh->renderFlags & kMeshBillboard) && cameraFrame) {
        GrV3d at, up;
        Frame_GetWorldAxes(cameraFrame, &at, &up);
        at = GrV3d{-at.x, -at.y, -at.z};
        if (mesh->renderFlags & kMeshBillboardUpright) up = GrV3d{0, 1, 0};
        Frame_SetWorldOrientation(frame, &at, &up);
    }
    PlaceAtomic(mesh, frame);
    const GrSphere sphere = *GpAtomicGetWorldBoundingSphere(atomic);

    // The view volume: a sphere wholly outside one plane is culled.
    if (camera && camera->camera) {
        for (const GrFrustumPlane& p : camera->camera->frustumPlanes) {
            const GrV3d& n = p.plane.normal;
            const float outside =
                n.x * sphere.center.x + n.y * sphere.center.y + n.z * sphere.center.z - p.plane.distance;
            if (outside > sphere.radius) {
                UnplaceAtomic(mesh);
                return 0;
            }
        }
    }

    // Draw distance: the camera's far clip plane.
    GrV3d eye = {0, 0, 0}, at = {0, 0, 0};
    if (cameraFrame) Frame_GetWorldPosition(cameraFrame, &eye);
    Frame_GetWorldPosition(frame, &at);
    const float dx = at.x - eye.x, dy = at.y - eye.y, dz = at.z - eye.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float reach = camera ? camera->farClip : 0.0f;
    if (!camera || reach * reach > d2 - 2.0f * sphere.radius * sphere.radius) {
        if (!(mesh->renderFlags & (kMeshAdditive | kMeshSubtractive | kMeshAlphaBlended)) &&
            !(mesh->state & kMeshStateBlended)) {
            ApplyRenderStates(mesh->renderFlags);
            Draw(mesh, frame, d2);
        } else if (g_mesh.sortedCount < kMeshMaxSorted) {
            g_mesh.sorted[g_mesh.sortedCount++] = SortedEntry{mesh, frame, d2};
        }
    }
    UnplaceAtomic(mesh);
    DynamicContent_DrawHook(mesh, frame, cameraFrame, camera);
    return 1;
}

void Mesh_FlushSorted()
{
    SortedEntry* begin = g_mesh.sorted;
    SortedEntry* end = begin + g_mesh.sortedCount;
    std::sort(begin, end,
              [](const SortedEntry& a, const SortedEntry& b) { return a.distanceSquared > b.distanceSquared; });
    for (SortedEntry* e = begin; e != end; ++e) {
        PlaceAtomic(e->mesh, e->frame);
        ApplyRenderStates(e->mesh->renderFlags);
        Draw(e->mesh, e->frame, e->distanceSquared);
        UnplaceAtomic(e->mesh);
    }
    // What draws next starts from opaque, z-tested, z-writing states.
    if (begin != end) ApplyRenderStates(0);
    g_mesh.sortedCount = 0;
}

void Mesh_RenderDeferred() { Mesh_FlushSorted(); }

uint32_t Mesh_GetSortedCount() { return g_mesh.sortedCount; }

// ---- Materials and textures --------------------------------------------------------

GpMaterial* Mesh_CreateMaterial(const char* textureName, uint32_t colour)
{
    GpMaterial* material = GpMaterialCreate();
    if (!material) return nullptr;
    const auto alpha = uint8_t(colour >> 24);
    if (textureName && textureName[0]) {
        material->color = GrRGBA{255, 255, 255, alpha};
        if (GrTexture* texture = GrTextureRead(textureName, nullptr)) {
            GrTextureSetFilterMode(texture,
                                   EndsWithNoCase(textureName, ".png") ? grFILTERLINEAR : grFILTERLINEARMIPLINEAR);
            GpMaterialSetTexture(material, texture);
            GrTextureDestroy(texture);
        }
    } else {
        material->color = GrRGBA{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), alpha};
    }
    return material;
}

namespace {

// A frame of a sequence list line: ".bmp" added when it has no extension,
// read from the file cache.
GrTexture* ReadSequenceFrame(char* line)
{
    if (!File_GetExtension(LastComponent(line))) std::strncat(line, ".bmp", kSequenceLineSize - std::strlen(line) - 1);
    char cached[kPathSize];
    if (!CacheTextureName(cached, line)) return nullptr;
    GrTexture* texture = Mesh_ReadTexture(cached, "");
    if (texture) GrTextureSetFilterMode(texture, grFILTERLINEARMIPLINEAR);
    return texture;
}

// Reads the frame list `listName` into a new sequence of the model for
// `material`. 1 when the list opened.
int32_t ReadSequence(Mesh* mesh, GpMaterial* material, const char* listName)
{
    void* file = File_Open(listName, "rt");
    if (!file) return 0;
    MeshModel* model = mesh->model;
    auto* grown = static_cast<TextureSequence*>(
        Mem_ResizeZeroed(model->sequences, 8, (size_t(model->sequenceCount) + 1) * sizeof(TextureSequence)));
    if (!grown) {
        File_Close(file);
        return 0;
    }
    model->sequences = grown;
    TextureSequence& sequence = grown[model->sequenceCount++];
    sequence.material = material;
    char line[kSequenceLineSize];
    char first[kSequenceLineSize] = "";
    while (File_GetLine(line, sizeof line, file)) {
        if (line[0] == '\0') continue;
        GrTexture* frame = ReadSequenceFrame(line);
        if (!frame) continue;
        auto* frames = static_cast<GrTexture**>(
            Mem_ReallocAligned(sequence.frames, 8, (size_t(sequence.frameCount) + 1) * sizeof(GrTexture*)));
        if (!frames) {
            GrTextureDestroy(frame);
            break;
        }
        sequence.frames = frames;
        frames[sequence.frameCount++] = frame;
        if (first[0] == '\0') std::snprintf(first, sizeof first, "%s", line);
    }
    File_Close(file);
    Mesh_LoadTextureSequence(first, &sequence);
    if (sequence.frameCount > 0) GpMaterialSetTexture(material, sequence.frames[0]);
    return 1;
}

// An environment texture named as the description string names it (the
// model's data folder and the image). A cached model reads the cached copy;
// a model being converted reads it through the source reader, which copies
// it into the cache for the model's later loads.
GrTexture* ReadEnvTexture(const char* name, bool fromCache)
{
    char line[kSequenceLineSize];
    std::snprintf(line, sizeof line, "%s", name);
    if (fromCache) return ReadSequenceFrame(line);
    const size_t folder = std::strlen(g_mesh.textureFolder);
    const char* image = strncasecmp(line, g_mesh.textureFolder, folder) == 0 ? line + folder : line;
    GrTexture* texture = Mesh_TextureReadCallback(image, "");
    if (texture) GrTextureSetFilterMode(texture, grFILTERLINEARMIPLINEAR);
    return texture;
}

// A bump map (the bump picture's brightness raising the material's own
// texture, by `bumpiness` texels of its width) or a second picture drawn
// over the texture by its alpha, while material effects are on. A cached
// model's material that came with the effect and its textures from the
// stream keeps them; any other gets the effect made here and its atomic the
// material-effects pipeline. The texture is read as an environment map's
// is. True when the material carries the effect.
bool SetupSecondTexture(Mesh* mesh, GpMaterial* material, const char* name, bool bump, float bumpiness)
{
    if (!Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS) || !material || !material->texture) return false;
    const bool cached = (mesh->state & kMeshStateFromCache) != 0;
    const int32_t kind = bump ? gpMATFXEFFECTBUMPMAP : gpMATFXEFFECTDUAL;
    if (GpMatFXMaterialGetEffects(material) == kind) {
        const GpMatFXEffectSlot* slot = GpMatFXMaterialGetSlot(material, bump ? gpMATFXBUMPMAP : gpMATFXDUAL);
        if (slot && (bump ? slot->data.bumpMap.bumpedTexture != nullptr : slot->data.dual.texture != nullptr)) {
            if (mesh->model->atomic) GpMatFXAtomicEnableEffects(mesh->model->atomic);
            return true;
        }
    }
    GrTexture* texture = ReadEnvTexture(name, cached);
    if (!texture) return false;
    bool ok = GpMatFXMaterialSetEffects(material, kind) != nullptr;
    if (ok && bump) {
        ok = GpMatFXMaterialSetBumpMapTexture(material, texture) != nullptr &&
             GpMatFXMaterialSetBumpMapCoefficient(material, bumpiness) != nullptr;
    } else if (ok) {
        ok = GpMatFXMaterialSetDualTexture(material, texture) != nullptr;
    }
    GrTextureDestroy(texture); // the slot holds its own reference
    if (ok && mesh->model->atomic) GpMatFXAtomicEnableEffects(mesh->model->atomic);
    return ok;
}

} // namespace

int32_t Mesh_ParseMaterialString(Mesh* mesh, GpMaterial* material, const char*)
{
    const char* text = Mesh_GetMaterialString(material);
    if (!mesh || !mesh->model || !text) return 0;
    int32_t result = 0;
    if (const char* seq = std::strstr(text, "SEQ:")) {
        char list[kPathSize];
        const char* start = seq + 4;
        const char* end = std::strchr(start, '#');
        std::snprintf(list, sizeof list, "%.*s", int(end ? end - start : int(std::strlen(start))), start);
        result = ReadSequence(mesh, material, list);
    }
    // A bump map and a second picture: "BUMP:<bumpiness>|<image>" and
    // "DUAL:|<image>", each image running to the next '#' (the environment
    // map's part, whose image runs to the end, comes after them).
    for (const char* key : {"BUMP:", "DUAL:"}) {
        const char* part = std::strstr(text, key);
        const char* bar = part ? std::strchr(part, '|') : nullptr;
        if (!bar) continue;
        const char* end = std::strchr(bar + 1, '#');
        char image[kPathSize];
        std::snprintf(image, sizeof image, "%.*s", int(end ? end - bar - 1 : int(std::strlen(bar + 1))), bar + 1);
        const bool bump = key[0] == 'B';
        if (SetupSecondTexture(mesh, material, image, bump, bump ? float(std::atof(part + 5)) : 0.0f)) result = 1;
    }
    if (const char* env = std::strstr(text, "ENV:")) {
        const float amount = float(std::atof(env + 4));
        if (const char* bar = std::strchr(env, '|'))
            if (Mesh_SetupEnvMap(mesh, material, bar + 1, amount)) result = 1;
    }
    return result;
}

int32_t Mesh_SetupEnvMap(Mesh* mesh, GpMaterial* material, const char* textureName, float amount)
{
    if (!mesh || !mesh->model || !material || !textureName) return 0;
    MeshModel* model = mesh->model;
    if (!Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS) || model->envMapCount >= kMeshMaxEnvMaps) return 0;
    const bool cached = (mesh->state & kMeshStateFromCache) != 0;
    GrTexture* texture = ReadEnvTexture(textureName, cached);
    if (!texture) return 0;
    model->envMaps[model->envMapCount++] = texture;
    return ApplyEnvEffect(model->atomic, material, texture, amount, cached) ? 1 : 0;
}

void Mesh_SetEnvMapRaster(Mesh* mesh, const Sprite* sprite)
{
    if (!mesh || !mesh->model || !sprite || !sprite->raster) return;
    if (!Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS)) return;
    MeshModel* model = mesh->model;
    if (!model->atomic || !GpMatFXAtomicQueryEffects(model->atomic)) return;
    for (uint32_t i = 0; i < model->envMapCount; ++i) {
        GrTexture* texture = model->envMaps[i];
        if (GrTextureGetRaster(texture) == sprite->raster) continue;
        bool lent = false;
        for (uint32_t j = 0; j < g_mesh.lentCount && !lent; ++j) lent = g_mesh.lent[j].texture == texture;
        if (!lent) {
            // A full table leaves the texture its own picture.
            if (g_mesh.lentCount == kMeshMaxEnvMaps) continue;
            g_mesh.lent[g_mesh.lentCount++] = {texture, GrTextureGetRaster(texture)};
        }
        GrTextureSetRaster(texture, sprite->raster);
    }
}

void Mesh_ReleaseEnvMapRaster(const Sprite* sprite)
{
    if (!sprite || !sprite->raster) return;
    for (uint32_t i = 0; i < g_mesh.lentCount;) {
        MeshModule::LentPicture& l = g_mesh.lent[i];
        if (GrTextureGetRaster(l.texture) != sprite->raster) {
            ++i;
            continue;
        }
        GrTextureSetRaster(l.texture, l.own);
        l = g_mesh.lent[--g_mesh.lentCount];
    }
}

void Mesh_LoadTextureSequence(const char* firstFrame, TextureSequence* sequence)
{
    if (!sequence) return;
    float time = 0.0f;
    uint32_t indices[kMaxSequenceIndices];
    uint32_t count = 0;
    if (firstFrame && firstFrame[0]) {
        char name[kPathSize];
        std::snprintf(name, sizeof name, "%s", firstFrame);
        for (char* c = name; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
        if (!File_GetExtension(LastComponent(name))) std::strncat(name, ".bmp", sizeof name - std::strlen(name) - 1);
        if (EndsWithNoCase(name, ".bmp") || EndsWithNoCase(name, ".png"))
            std::memcpy(name + std::strlen(name) - 4, ".sqt", 4);
        if (ConfigNode* config = Config_Load(name)) {
            Config_SetSection(config, "SQT");
            Config_GetFloat(config, "TIME", &time);
            char list[1024];
            if (Config_GetString(config, "IndexList", list, sizeof list)) {
                for (char* part = std::strtok(list, ","); part && count < kMaxSequenceIndices;
                     part = std::strtok(nullptr, ",")) {
                    char* end = nullptr;
                    const long value = std::strtol(part, &end, 10);
                    // A frame the sequence does not have cannot be shown.
                    if (end != part && value >= 0 && uint64_t(value) < sequence->frameCount)
                        indices[count++] = uint32_t(value);
                }
            }
            Config_Close(config);
        }
    }
    sequence->frameTime = time > 0.0f ? time : kDefaultFrameTime;
    const bool listed = count > 0;
    if (!listed) count = sequence->frameCount;
    Mem_Free(sequence->indices);
    sequence->indices = count ? static_cast<uint32_t*>(Mem_AllocAligned(count * sizeof(uint32_t), 4)) : nullptr;
    sequence->indexCount = sequence->indices ? count : 0;
    for (uint32_t i = 0; i < sequence->indexCount; ++i) sequence->indices[i] = listed ? indices[i] : i;
}

int32_t Mesh_CopyTextureToCache(const char* name, const char* platform, const char* extension)
{
    if (!name || !name[0]) return 0;
    char source[kPathSize];
    std::snprintf(source, sizeof source, "%s%s", g_mesh.textureFolder, name);
    if (EndsWithNoCase(source, ".psd")) std::memcpy(source + std::strlen(source) - 4, ".bmp", 4);
    // A companion with another extension (the image's native texture) is
    // kept under the image's own cache name with that extension, where the
    // cache reader, which knows only the image's cache name, finds it.
    char image[kPathSize];
    std::snprintf(image, sizeof image, "%s", source);
    if (extension) {
        char* dot = std::strrchr(source, '.');
        if (dot && dot > LastComponent(source)) *dot = '\0';
        std::strncat(source, ".", sizeof source - std::strlen(source) - 1);
        std::strncat(source, extension, sizeof source - std::strlen(source) - 1);
    }
    char cache[kPathSize];
    const char* ext = File_GetExtension(LastComponent(source));
    Cache_GetPath(cache, image, 0, ext ? "%s" : nullptr, ext);
    if (!cache[0]) return 0;
    char from[kPathSize], to[kPathSize];
    if (platform) {
        if (!InsertFolder(from, sizeof from, source, platform) || !InsertFolder(to, sizeof to, cache, platform))
            return 0;
    } else {
        std::snprintf(from, sizeof from, "%s", source);
        std::snprintf(to, sizeof to, "%s", cache);
    }
    uint32_t size = 0;
    void* bytes = File_LoadAll(from, &size);
    if (!bytes) return 0;
    const int32_t copied = Cache_WriteFile(to, bytes, size);
    Mem_Free(bytes);
    return copied;
}

namespace {
bool NativeName(char (&out)[kPathSize], const char* name);
} // namespace

GrTexture* Mesh_TextureReadCallback(const char* name, const char* maskName)
{
    if (!name) return nullptr;
    // The image's "_Mask" companion, when the model's folder has one.
    char mask[kPathSize];
    std::snprintf(mask, sizeof mask, "%s", maskName ? maskName : "");
    {
        char base[kPathSize];
        std::snprintf(base, sizeof base, "%s", name);
        char* dot = std::strrchr(base, '.');
        const char* extension = "";
        if (dot && dot > LastComponent(base)) {
            *dot = '\0';
            extension = dot + 1;
        }
        char candidate[kPathSize], inFolder[kPathSize * 2];
        if (Format(candidate, sizeof candidate, "%s_Mask.%s", base, extension) &&
            Format(inFolder, sizeof inFolder, "%s%s", g_mesh.textureFolder, candidate) && File_Exists(inFolder))
            std::snprintf(mask, sizeof mask, "%s", candidate);
    }

    Mesh_CopyTextureToCache(name, nullptr, nullptr);
    Mesh_CopyTextureToCache(name, nullptr, "dds");
    if (mask[0]) Mesh_CopyTextureToCache(mask, nullptr, nullptr);
    for (const char* platform : kPlatformFolders) {
        Mesh_CopyTextureToCache(name, platform, nullptr);
        Mesh_CopyTextureToCache(name, platform, "dds");
        if (mask[0]) Mesh_CopyTextureToCache(mask, platform, "dds");
    }

    char sourceName[kPathSize], sourceMask[kPathSize];
    char cachedName[kPathSize], cachedMask[kPathSize] = "";
    if (!Format(sourceName, sizeof sourceName, "%s%s", g_mesh.textureFolder, name) ||
        !CacheTextureName(cachedName, sourceName))
        return nullptr;
    if (mask[0] && Format(sourceMask, sizeof sourceMask, "%s%s", g_mesh.textureFolder, mask))
        CacheTextureName(cachedMask, sourceMask);
    GrTexture* texture = Mesh_ReadTexture(cachedName, cachedMask);
    // The reader names the cache's copy: the data's own name is told here.
    // (A picture stored only as its native texture is there too.)
    char sourceNative[kPathSize];
    if (texture == nullptr && File_TellOnce(sourceName)) {
        const bool there =
            File_Exists(sourceName) || (NativeName(sourceNative, sourceName) && File_Exists(sourceNative));
        std::fprintf(stderr, "%s: the texture %s %s; what wears it is drawn without it\n", __func__, sourceName,
                     there ? "does not read" : "is missing");
    }
    return texture;
}

namespace {

// The library's reader takes names without their extension and finds the
// file among the registered image formats.
GrTexture* ReadImageFile(const char* name, const char* mask)
{
    char base[kPathSize], maskBase[kPathSize] = "";
    const auto strip = [](char* out, const char* in) {
        std::snprintf(out, kPathSize, "%s", in);
        char* dot = std::strrchr(out, '.');
        if (dot && dot > LastComponent(out)) *dot = '\0';
    };
    strip(base, name);
    if (mask) strip(maskBase, mask);
    return GrTextureReadDefault(base, maskBase);
}

// The native texture of the picture `name`: its name with ".dds" in place
// of its extension. False when that does not fit.
bool NativeName(char (&out)[kPathSize], const char* name)
{
    std::snprintf(out, sizeof out, "%s", name);
    char* dot = std::strrchr(out, '.');
    if (dot && dot > LastComponent(out)) *dot = '\0';
    if (std::strlen(out) + 4 >= sizeof out) return false;
    std::strcat(out, ".dds");
    return true;
}

// A picture the data tools stored as the driver's native texture (block
// compressed, with its mip levels): "<name>.dds" in place of the image
// "<name>.<ext>", read through the driver's native texture reader. A device
// that cannot hold the stored format gets it converted (decompressed) on
// the way in. Null when there is no such file; one that is there but does
// not read is named once, and the image is tried after it.
GrTexture* ReadNativeFile(const char* name)
{
    char path[kPathSize];
    if (!NativeName(path, name) || !GrFileSystemGetInterface()->exists(path)) return nullptr;
    // Named as the library's image reader names its files.
    GrStream* stream = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, path);
    if (!stream) return nullptr;
    const int previousConversion = GrD3D8NativeTextureGetConversion();
    GrD3D8NativeTextureSetConversion(1);
    GrTexture* texture = nullptr;
    const int read = GrEngine()->stdFunc[grSTDFUNCNATIVETEXTUREREAD](&texture, stream, 0);
    GrD3D8NativeTextureSetConversion(previousConversion);
    GrStreamClose(stream, nullptr);
    if (!read || !texture) {
        if (File_TellOnce(path))
            std::fprintf(stderr, "%s: the native texture %s does not read (cut, or sizes or formats it cannot hold)\n",
                         __func__, path);
        return nullptr;
    }
    return texture;
}

} // namespace

GrTexture* Mesh_ReadTexture(const char* name, const char* maskName)
{
    if (!name || !name[0]) return nullptr;
    const int previousMipmapping = GrTextureGetMipmapping();
    const int previousAuto = GrTextureGetAutoMipmapping();
    const int mipmapped = (g_mesh.nameFlags & kMeshMipmapped) ? 1 : 0;
    GrTextureSetMipmapping(mipmapped);
    GrTextureSetAutoMipmapping(mipmapped);
    // Cached names are whole data paths: read them as given.
    char previousPath[kPathSize];
    const char* path = GrImageGetPath();
    std::snprintf(previousPath, sizeof previousPath, "%s", path ? path : "");
    GrImageSetPath("");

    const char* mask = maskName && maskName[0] ? maskName : nullptr;
    char platformName[kPathSize], platformMask[kPathSize];
    const bool platformFits = InsertFolder(platformName, sizeof platformName, name, kCurrentPlatform) &&
                              (!mask || InsertFolder(platformMask, sizeof platformMask, mask, kCurrentPlatform));
    // Each candidate's native texture comes before its image.
    GrTexture* texture = platformFits ? ReadNativeFile(platformName) : nullptr;
    if (!texture && platformFits && GrFileSystemGetInterface()->exists(platformName))
        texture = ReadImageFile(platformName, mask ? platformMask : nullptr);
    if (!texture) texture = ReadNativeFile(name);
    if (!texture) texture = ReadImageFile(name, mask);

    GrImageSetPath(previousPath);
    GrTextureSetMipmapping(previousMipmapping);
    GrTextureSetAutoMipmapping(previousAuto);
    if (!texture) return nullptr;
    GrTextureSetName(texture, name);
    GrTextureSetMaskName(texture, mask ? mask : "");
    GrTextureSetFilterMode(texture, grFILTERLINEARMIPLINEAR);
    // Anisotropic filtering, the largest the device has, when the player
    // chose it ("Improved Texture Filtering", render flag 8) or the model's
    // own name asks for it.
    if (Engine_TestRenderFlags(GRVOST_FLAGS_ANISOTROPIC) || (g_mesh.nameFlags & kMeshAnisotropic))
        GpAnisotTextureSetMaxAnisotropy(texture, GpAnisotGetMaxAnisotropy());
    return texture;
}

// ---- Model cache -------------------------------------------------------------------

// Model stream: the atomic chunk (type 0x14) of the rendering library's
// stream format, written by its atomic writer: the atomic, its geometry with
// materials and texture names (the cached texture paths), and the plugin
// extensions. Material strings: one text file per material index i that has
// one, extension "M%.2d" of i, holding the string and "\n".
Mesh* Mesh_LoadDFF(const char* name)
{
    if (!name) return nullptr;
    char path[kPathSize];
    Cache_GetPath(path, name, 0, "dff");
    if (!path[0]) return nullptr;
    GrStream* stream = Stream_OpenFile(path, "r");
    if (!stream) return nullptr;
    std::uint32_t length = 0, version = 0;
    GpAtomic* atomic = nullptr;
    if (GrChunkFind(stream, gpCHUNKATOMIC, &length, &version)) {
        char previousPath[kPathSize];
        const char* imagePath = GrImageGetPath();
        std::snprintf(previousPath, sizeof previousPath, "%s", imagePath ? imagePath : "");
        GrImageSetPath("");
        atomic = GpAtomicStreamRead(stream);
        GrImageSetPath(previousPath);
    }
    Stream_Close(stream);
    if (!atomic) return nullptr;
    Mesh* mesh = NewMesh(atomic);
    if (!mesh) {
        GpAtomicDestroy(atomic);
        return nullptr;
    }
    if (GpWorld* world = Camera_GetWorld()) GpWorldAddAtomic(world, atomic);
    mesh->state |= kMeshStateFromCache;
    mesh->renderFlags = g_mesh.nameFlags & 0xFFFF;
    Mesh_ReadMaterialStrings(mesh, name);
    return mesh;
}

int32_t Mesh_SaveDFF(Mesh* mesh, const char* name)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !name) return 0;
    char path[kPathSize];
    Cache_GetPath(path, name, 0, "dff");
    if (!path[0]) return 0;
    // The whole stream is built in memory first: nothing reaches the file
    // unless the atomic was written completely.
    GrMemory memory{};
    GrStream* stream = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, &memory);
    if (!stream) return 0;
    const bool written = GpAtomicStreamWrite(mesh->model->atomic, stream) != nullptr;
    memory = GrMemory{};
    GrStreamClose(stream, &memory);
    const int32_t saved = written && Cache_WriteFile(path, memory.start, memory.length);
    GrFree(memory.start);
    return saved && Mesh_WriteMaterialCache(mesh, name) ? 1 : 0;
}

int32_t Mesh_WriteMaterialCache(Mesh* mesh, const char* name)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !mesh->model->atomic->geometry || !name) return 0;
    const GpMaterialList& list = mesh->model->atomic->geometry->matList;
    int32_t all = 1;
    for (int32_t i = 0; i < list.numMaterials; ++i) {
        const char* text = Mesh_GetMaterialString(list.materials[i]);
        if (!text) continue;
        char path[kPathSize], line[kPathSize + 2];
        Cache_GetPath(path, name, 0, "M%.2d", int(i));
        const int n = std::snprintf(line, sizeof line, "%s\n", text);
        if (!path[0] || n < 0 || !Cache_WriteFile(path, line, uint32_t(std::min<int>(n, int(sizeof line) - 1))))
            all = 0;
    }
    return all;
}

void Mesh_ReadMaterialStrings(Mesh* mesh, const char* name)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !mesh->model->atomic->geometry || !name) return;
    const GpMaterialList& list = mesh->model->atomic->geometry->matList;
    for (int32_t i = 0; i < list.numMaterials; ++i) {
        char path[kPathSize], line[kPathSize + 1];
        Cache_GetPath(path, name, 0, "M%.2d", int(i));
        void* file = path[0] ? File_Open(path, "rt") : nullptr;
        if (!file) continue;
        if (File_GetLine(line, sizeof line, file) && line[0]) Mesh_SetMaterialString(list.materials[i], line);
        File_Close(file);
    }
}

// ---- Conversion --------------------------------------------------------------------

namespace {

GpMaterial* SurfaceMaterial(const LwoObject* object, uint32_t s, const char* modelPath, bool* envMapped,
                            bool* bumpMapped)
{
    const LwoSurface& surface = object->surfaces[s];
    uint32_t frames = 0;
    const bool hasClip = Lwo_GetClipFrameCount(object, s, 0, &frames) != 0;
    GpMaterial* material = nullptr;
    char text[kPathSize * 2] = "";
    if (hasClip && frames >= 2) {
        // A sequence: its frame list in the cache, the frames copied there.
        char list[kPathSize], numbered[kPathSize + 12];
        std::snprintf(numbered, sizeof numbered, "%s%u", modelPath, s);
        Cache_GetPath(list, numbered, 0, "seq");
        void* file = list[0] ? File_Open(list, "w+") : nullptr;
        for (uint32_t f = 0; f < frames; ++f) {
            char image[kPathSize];
            if (!Lwo_GetClipImageName(object, s, 0, f, image, sizeof image - 4)) continue;
            if (!File_GetExtension(LastComponent(image))) std::strcat(image, ".bmp");
            if (file) File_Printf(file, "%s%s\n", g_mesh.textureFolder, image);
            Mesh_CopyTextureToCache(image, nullptr, nullptr);
        }
        if (file) File_Close(file);
        material = Mesh_CreateMaterial(nullptr, 0xFFFFFFFFu);
        std::snprintf(text, sizeof text, "SEQ:%s", list);
    } else {
        char image[kPathSize];
        const bool named = hasClip && Lwo_GetClipImageName(object, s, 0, 0, image, sizeof image);
        material = Mesh_CreateMaterial(named ? image : nullptr, surface.colour);
    }
    if (!material) return nullptr;

    // A bump-channel image (by the surface's bump value) and a second colour
    // image over the first, while material effects are on.
    if (Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS)) {
        const auto blockOf = [&surface](uint32_t channel, uint32_t skip) -> int64_t {
            for (uint32_t b = 0; b < surface.blockCount; ++b)
                if (surface.blocks[b].channel == channel && skip-- == 0) return b;
            return -1;
        };
        const int64_t blocks[2] = {blockOf(kChannelBump, 0), blockOf(kChannelColour, 1)};
        for (int k = 0; k < 2; ++k) {
            char image[kPathSize];
            if (blocks[k] < 0 || !Lwo_GetClipImageName(object, s, uint32_t(blocks[k]), 0, image, sizeof image))
                continue;
            // A string that would not fit keeps none of this part.
            const size_t used = std::strlen(text);
            const bool fits = k == 0 ? Format(text + used, sizeof text - used, "%sBUMP:%.2f|%s%s", used ? "#" : "",
                                              double(surface.bump), g_mesh.textureFolder, image)
                                     : Format(text + used, sizeof text - used, "%sDUAL:|%s%s", used ? "#" : "",
                                              g_mesh.textureFolder, image);
            if (!fits) text[used] = '\0';
            if (fits && k == 0) *bumpMapped = true;
        }
    }
    const char* reflection = nullptr;
    float amount = 0.0f;
    if (Engine_TestRenderFlags(GRVOST_FLAGS_MATERIALEFFECTS) && Lwo_GetSurfaceImage(object, s, &reflection, &amount)) {
        char env[kPathSize * 2];
        if (text[0])
            std::snprintf(env, sizeof env, "%s#ENV:%.2f|%s%s", text, double(amount), g_mesh.textureFolder, reflection);
        else
            std::snprintf(env, sizeof env, "ENV:%.2f|%s%s", double(amount), g_mesh.textureFolder, reflection);
        std::snprintf(text, sizeof text, "%s", env);
        *envMapped = true;
    }
    material->surfaceProps = GpSurfaceProperties{surface.luminosity, surface.specular, surface.diffuse};
    if (text[0]) Mesh_SetMaterialString(material, text);
    return material;
}

// Triangles of a polygon split as a fan from its first corner.
uint32_t FanTriangles(const LwoPolygon& p) { return p.vertexCount >= 3 ? p.vertexCount - 2 : 0; }

} // namespace

Mesh* Mesh_ConvertObject(LwoObject* object, int32_t lit, const char* modelPath)
{
    if (!object || !modelPath) return nullptr;
    uint64_t triangles = 0;
    for (uint32_t p = 0; p < object->polygonCount; ++p) triangles += FanTriangles(object->polygons[p]);
    // Three vertices a triangle, indexed in 16 bits.
    if (triangles == 0 || triangles * 3 > uint64_t(kGpMaxGeometryVertices)) return nullptr;

    // Materials, one per surface.
    bool envMapped = false, bumpMapped = false;
    auto* materials = static_cast<GpMaterial**>(
        Mem_CallocAligned(std::max<size_t>(object->surfaceCount, 1) * sizeof(GpMaterial*), 8));
    if (!materials) return nullptr;
    bool failed = false;
    for (uint32_t s = 0; s < object->surfaceCount && !failed; ++s)
        failed = (materials[s] = SurfaceMaterial(object, s, modelPath, &envMapped, &bumpMapped)) == nullptr;

    uint32_t flags = kConvertTextured | kConvertPrelit | kConvertModulate;
    if (envMapped) flags = (flags & ~(kConvertTextured | kConvertModulate)) | kConvertNormals | kConvertTextured2;
    // A bump map leans its offset on the normals.
    if (bumpMapped) flags |= kConvertNormals;
    bool anyDim = false;
    for (uint32_t s = 0; s < object->surfaceCount; ++s) anyDim = anyDim || object->surfaces[s].luminosity != 1.0f;
    if ((lit && anyDim) || lit == 2)
        flags = envMapped ? kConvertPrelit | kConvertNormals | kConvertLit | kConvertTextured2
                          : kConvertTextured | kConvertPrelit | kConvertNormals | kConvertLit | kConvertModulate;

    // Meshes of converted models are stripped by the cost-driven method.
    GpTriStripMeshCallBack previousStrip = nullptr;
    void* previousStripData = nullptr;
    GpMeshGetTriStripMethod(&previousStrip, &previousStripData);
    GpMeshSetTriStripMethod(GpBuildMeshGenerateCostTriStrip, nullptr);
    struct RestoreStrip {
        GpTriStripMeshCallBack method;
        void* data;
        ~RestoreStrip() { GpMeshSetTriStripMethod(method, data); }
    } restoreStrip{previousStrip, previousStripData};

    GpGeometry* geometry =
        failed ? nullptr : GpGeometryCreate(int32_t(triangles * 3), int32_t(triangles), flags | gpGEOMETRYPOSITIONS);
    GpAtomic* atomic = geometry ? GpAtomicCreate() : nullptr;
    Mesh* mesh = atomic ? NewMesh(atomic) : nullptr;
    if (!mesh) {
        if (atomic) GpAtomicDestroy(atomic);
        if (geometry) GpGeometryDestroy(geometry);
        for (uint32_t s = 0; s < object->surfaceCount; ++s)
            if (materials[s]) GpMaterialDestroy(materials[s]);
        Mem_Free(materials);
        return nullptr;
    }

    // Vertices: three per triangle, each triangle of polygon p the fan
    // (0, k, k + 1) of its corners.
    GpMorphTarget& target = geometry->morphTarget[0];
    const bool normals = (flags & kConvertNormals) != 0;
    int32_t t = 0;
    for (uint32_t p = 0; p < object->polygonCount; ++p) {
        const LwoPolygon& poly = object->polygons[p];
        const LwoSurface* surface = poly.surface < object->surfaceCount ? &object->surfaces[poly.surface] : nullptr;
        for (uint32_t k = 1; k + 1 < poly.vertexCount; ++k, ++t) {
            const uint32_t corners[3] = {0, k, k + 1};
            for (int c = 0; c < 3; ++c) {
                const int32_t v = 3 * t + c;
                Lwo_GetCornerPosition(object, p, corners[c], &target.verts[v]);
                if (normals && target.normals) Lwo_GetCornerNormal(object, p, corners[c], &target.normals[v]);
                float u = 0.0f, w = 0.0f;
                if (!Lwo_GetCornerUV(object, p, corners[c], &u, &w) &&
                    !Lwo_GetProjectionUV(surface, kChannelColour, &target.verts[v], &u, &w)) {
                    u = 0.0f;
                    w = 0.0f;
                }
                if (geometry->texCoords[0]) geometry->texCoords[0][v] = GrTexCoords{u, w};
                if (geometry->preLitLum) {
                    uint32_t colour = 0;
                    if (!envMapped && Lwo_GetCornerColour(object, p, corners[c], &colour))
                        geometry->preLitLum[v] =
                            GrRGBA{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), uint8_t(colour >> 24)};
                    else if (flags & kConvertLit)
                        geometry->preLitLum[v] = GrRGBA{0, 0, 0, 255};
                    else
                        geometry->preLitLum[v] = GrRGBA{255, 255, 255, 255};
                }
            }
            GpGeometryTriangleSetVertexIndices(geometry, t, uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2));
            GpGeometryTriangleSetMaterial(geometry, t,
                                          poly.surface < object->surfaceCount ? materials[poly.surface] : nullptr);
        }
    }
    // The geometry's list holds what it needs; the conversion's own
    // references go.
    for (uint32_t s = 0; s < object->surfaceCount; ++s) GpMaterialDestroy(materials[s]);
    Mem_Free(materials);

    GpGeometryCalcVertexBoundingSphere(&target, &target.boundingSphere);
    if (!GpGeometryUnlock(geometry)) {
        GpGeometryDestroy(geometry);
        Mesh_Destroy(&mesh);
        return nullptr;
    }
    // The tree line tests walk; without it (no collision plugin, no memory)
    // they test every triangle.
    if (GpGeometryGetPluginOffset(gpCOLLISIONPLUGINID) >= 0) GpCollisionGeometryBuildData(geometry);
    // Drawn from the post-processed geometry (each material's vertices
    // together), or the built one when that step fails.
    GpGeometry* processed = GpGeometryPostProcess(geometry, 0);
    GpAtomicSetGeometry(atomic, processed ? processed : geometry, 0);
    GpGeometryDestroy(geometry); // the atomic holds what it draws
    if (processed) GpGeometryDestroy(processed);
    if (GpWorld* world = Camera_GetWorld()) GpWorldAddAtomic(world, atomic);
    return mesh;
}

// ---- Line tests ----------------------------------------------------------------------

namespace {

struct LineQuery {
    MeshLineCallback callback;
    void* data;
    GrV3d start, delta;
};

GpIntersection* LineHit(GpIntersection* intersection, GpCollisionTriangle* triangle, float fraction, void* data)
{
    const auto* query = static_cast<const LineQuery*>(data);
    const GrV3d point = {query->start.x + query->delta.x * fraction, query->start.y + query->delta.y * fraction,
                         query->start.z + query->delta.z * fraction};
    return query->callback(query->data, triangle->index, &point, fraction, &triangle->normal) > 0 ? nullptr
                                                                                                  : intersection;
}

} // namespace

int32_t Mesh_LineIntersect(Mesh* mesh, const GrV3d* start, const GrV3d* direction, float length,
                           MeshLineCallback callback, void* data)
{
    if (!mesh || !mesh->model || !mesh->model->atomic || !mesh->model->atomic->geometry || !start || !direction ||
        !callback || !std::isfinite(length))
        return 0;
    GpAtomic* atomic = mesh->model->atomic;
    LineQuery query{callback, data, *start, {direction->x * length, direction->y * length, direction->z * length}};
    GpIntersection line{};
    line.type = gpINTERSECTLINE;
    line.t.line.start = query.start;
    line.t.line.end = GrV3d{start->x + query.delta.x, start->y + query.delta.y, start->z + query.delta.z};
    // The segment is in the model's own space: the atomic leaves the frame
    // that last placed it for the test.
    GrFrame* frame = GpAtomicGetFrame(atomic);
    if (frame) GpAtomicSetFrame(atomic, nullptr);
    GpCollisionGeometryForAllIntersections(atomic, &line, LineHit, &query);
    if (frame) GpAtomicSetFrame(atomic, frame);
    return 1;
}

// ---- Vehicles -----------------------------------------------------------------------

void Mesh_InstallVehicleHooks()
{
    VhVehicleSceneHooks hooks;
    VhRaycastVehicle_GetSceneHooks(&hooks);
    // A vehicle is made before its level, whose scenes bring the lights:
    // its models carry lit twins, drawn in their place while lights shine.
    hooks.loadModel = [](const char* name, Frame* frame) {
        Mesh* mesh = Mesh_LoadModel(name, 0);
        if (mesh) mesh->litTwin = Mesh_LoadModel(name, kMeshLoadLitCopy);
        if (mesh) Frame_SetObject(frame, mesh);
        return mesh;
    };
    hooks.destroyModel = &Mesh_Destroy;
    VhRaycastVehicle_SetSceneHooks(&hooks);
}
