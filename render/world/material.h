#pragma once
// Materials give triangles their colour, texture, surface properties and
// optionally a pipeline of their own; plugins extend them.  They are shared
// by reference count between geometries and worlds through material lists,
// arrays of material pointers into which triangles' material indices point.
//
// Material chunk (type 7):
//   struct chunk (type 1), 28 bytes:
//     uint32 flags         written 0, ignored
//     uint8  red, green, blue, alpha
//     uint32 reserved      ignored
//     uint32 textured      1 when a texture chunk follows
//     float  ambient, specular, diffuse
//   texture chunk (type 6), when textured
//   extension chunk (type 3): the material plugins' data
//
// Material list chunk (type 8):
//   struct chunk (type 1), 4 + 4 x count bytes:
//     int32 count
//     int32 entry per position: -1 where the material appears for the
//           first time, else the nearest earlier position holding it
//   one material chunk per -1 entry, in position order

#include <cstdint>

#include "render/core/pipeline.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"
#include "render/core/stream.h"
#include "render/core/texture.h"

// Reflection factors of a surface.
struct GpSurfaceProperties {
    float ambient;
    float specular;
    float diffuse;
};

struct GpMaterial {
    GrTexture* texture;               // one reference held; null: untextured
    GrRGBA color;                     // opaque white at creation
    GrPipeline* pipeline;             // null: the object's pipeline decides
    GpSurfaceProperties surfaceProps; // the module defaults at creation
    std::int16_t refCount;            // 1 at creation
    std::int16_t pad;
};

struct GpMaterialList {
    GpMaterial** materials;
    std::int32_t numMaterials;
    std::int32_t space; // capacity of `materials`
};

// A material with one reference, opaque white, no texture or pipeline and
// the module's default surface properties; null when out of memory or a
// plugin constructor fails.
GpMaterial* GpMaterialCreate();
// Drops one reference; the last one destroys the plugin data, releases the
// texture and frees the record.  Returns 1.
int GpMaterialDestroy(GpMaterial* material);
// Takes a reference to `texture` (null: none) before releasing the old one.
GpMaterial* GpMaterialSetTexture(GpMaterial* material, GrTexture* texture);
// Defaults given to new materials; null restores 1.0, 1.0, 1.0.
void GpMaterialSetDefaultSurfaceProperties(const GpSurfaceProperties* properties);

std::int32_t GpMaterialRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                      GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpMaterialRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                            GrPluginDataChunkWriteCallBack writeCB,
                                            GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GpMaterialGetPluginOffset(std::uint32_t pluginID);

// Reads the body of a material chunk whose header the caller has read;
// null (nothing left allocated) on bad data.  A texture that cannot be
// loaded leaves the material untextured.
GpMaterial* GpMaterialStreamRead(GrStream* stream);
// Writes the whole material chunk.  The material, or null when a write fails.
const GpMaterial* GpMaterialStreamWrite(const GpMaterial* material, GrStream* stream);
// Payload bytes of the material chunk.
std::int32_t GpMaterialStreamGetSize(const GpMaterial* material);

// ---- Material lists -----------------------------------------------------------

GpMaterialList* GpMaterialListInitialize(GpMaterialList* list);
// Releases one reference of every entry and frees the array.
GpMaterialList* GpMaterialListDeinitialize(GpMaterialList* list);
// The entry at `index`; the index is not checked.
inline GpMaterial* GpMaterialListGetMaterial(const GpMaterialList* list, std::int32_t index)
{
    return list->materials[index];
}
inline std::int32_t GpMaterialListGetNumMaterials(const GpMaterialList* list) { return list->numMaterials; }
// The last position holding `material`, or -1.
std::int32_t GpMaterialListFindMaterialIndex(const GpMaterialList* list, const GpMaterial* material);
// Appends `material` (one reference taken), growing the array by 20 when
// full; its position, or -1 when out of memory.
std::int32_t GpMaterialListAppendMaterial(GpMaterialList* list, GpMaterial* material);
// `to` becomes a copy of `from` with one reference taken per entry; null
// when out of memory (`to` then empty).
GpMaterialList* GpMaterialListCopy(GpMaterialList* to, const GpMaterialList* from);

// Reads the body of a material list chunk into an empty list; null (the
// list left empty, every material read so far released) on bad data.
GpMaterialList* GpMaterialListStreamRead(GrStream* stream, GpMaterialList* list);
// Writes the whole material list chunk; null when a write fails.
const GpMaterialList* GpMaterialListStreamWrite(const GpMaterialList* list, GrStream* stream);
std::int32_t GpMaterialListStreamGetSize(const GpMaterialList* list);

// Engine-plugin callbacks of the material module (0x501): the free list.
std::int32_t GpMaterialModuleDataSize();
void* GpMaterialModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpMaterialModuleClose(void* instance, std::int32_t offset, std::int32_t size);
