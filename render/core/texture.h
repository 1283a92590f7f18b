#pragma once
// GrTexture joins a raster to a name, a mask name, filtering and addressing
// and a reference count; GrTexDictionary is a named-lookup container of
// textures.  Textures are found by name in the dictionaries or read from
// image files along the image path, and travel in streams as texture chunks
// that carry only the names and the filter/addressing word.

#include <cstdint>

#include "render/core/freelist.h"
#include "render/core/image.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"
#include "render/core/stream.h"

inline constexpr std::int32_t kGrTextureNameLength = 32; // terminator included

// Filter modes (byte 0 of the filter/address word).
enum : std::uint32_t {
    grFILTERNEAREST = 1,
    grFILTERLINEAR = 2,
    grFILTERMIPNEAREST = 3,
    grFILTERMIPLINEAR = 4,
    grFILTERLINEARMIPNEAREST = 5,
    grFILTERLINEARMIPLINEAR = 6,
};
// Addressing (byte 1: low nibble U, high nibble V).
enum : std::uint32_t {
    grTEXTUREADDRESSWRAP = 1,
    grTEXTUREADDRESSMIRROR = 2,
    grTEXTUREADDRESSCLAMP = 3,
    grTEXTUREADDRESSBORDER = 4,
};

struct GrTexDictionary;

struct GrTexture {
    GrRaster* raster;
    GrTexDictionary* dict; // null when in none
    GrLink lInDictionary;
    char name[kGrTextureNameLength];
    char mask[kGrTextureNameLength];
    std::uint32_t filterAddressing; // filter in bits 0-7, U in 8-11, V in 12-15
    std::int32_t refCount;
};

inline constexpr std::uint8_t kGrTexDictionaryType = 6;

struct GrTexDictionary {
    std::uint8_t type; // object header: kGrTexDictionaryType
    std::uint8_t headerPad[3];
    std::uint32_t zero;
    GrLink texturesInDict; // circular list of textures
    GrLink lInInstance;    // link in the module's list of dictionaries
};

// Read callback: (name, mask name) -> new texture or null.  Find callback:
// name -> texture or null.
using GrTextureCallBackRead = GrTexture* (*)(const char* name, const char* maskName);
using GrTextureCallBackFind = GrTexture* (*)(const char* name);
// Mip-level generation hook (raster, image or null) -> raster or null.
using GrTextureCallBackMipmapGeneration = GrRaster* (*)(GrRaster* raster, GrImage* image);
// Mip-level name hook: edits the two 256-byte name buffers for a level.
using GrTextureCallBackMipmapName = int (*)(char* name, char* maskName, std::uint8_t level, std::int32_t format);
using GrTexDictionaryCallBack = GrTexture* (*)(GrTexture* texture, void* data);

// Module data of the texture module (engine plugin 0x408).  Engine lifetime.
struct GrTextureModule {
    GrLink dictionaries;
    GrFreeList* textureFreeList;
    GrFreeList* dictFreeList;
    GrTexDictionary* currentDict;
    GrTextureCallBackRead readCB;
    GrTextureCallBackFind findCB;
    std::int32_t mipmapping;
    std::int32_t autoMipmapping;
    char* scratch;
    std::uint16_t scratchSize;
    GrTextureCallBackMipmapGeneration mipmapGenerationCB;
    GrTextureCallBackMipmapName mipmapNameCB;
    GrTexDictionary* defaultDict;
};

// Reference count 1, filter nearest, wrap addressing, empty names.
GrTexture* GrTextureCreate(GrRaster* raster);
// Drops a reference; the last one unlinks the texture from its dictionary
// and destroys its raster.  Returns 1.
int GrTextureDestroy(GrTexture* texture);
GrTexture* GrTextureSetRaster(GrTexture* texture, GrRaster* raster);
// Copy at most 31 characters; a longer name records 0x8000001E and is cut.
GrTexture* GrTextureSetName(GrTexture* texture, const char* name);
GrTexture* GrTextureSetMaskName(GrTexture* texture, const char* maskName);
inline GrRaster* GrTextureGetRaster(const GrTexture* t) { return t->raster; }
inline const char* GrTextureGetName(const GrTexture* t) { return t->name; }
inline const char* GrTextureGetMaskName(const GrTexture* t) { return t->mask; }
inline std::uint32_t GrTextureGetFilterMode(const GrTexture* t) { return t->filterAddressing & 0xFF; }
inline std::uint32_t GrTextureGetAddressingU(const GrTexture* t) { return (t->filterAddressing >> 8) & 0xF; }
inline std::uint32_t GrTextureGetAddressingV(const GrTexture* t) { return (t->filterAddressing >> 12) & 0xF; }
GrTexture* GrTextureSetFilterMode(GrTexture* texture, std::uint32_t filter);
GrTexture* GrTextureSetAddressing(GrTexture* texture, std::uint32_t addressing); // both U and V
GrTexture* GrTextureSetAddressingU(GrTexture* texture, std::uint32_t addressing);
GrTexture* GrTextureSetAddressingV(GrTexture* texture, std::uint32_t addressing);
GrTexture* GrTextureAddRef(GrTexture* texture);

// Finds the texture (reference count raised) or reads it with the read
// callback and adds it to the current dictionary.  Null with error 22 when
// neither gives one.
GrTexture* GrTextureRead(const char* name, const char* maskName);
// The default read: image files along the image path, a raster in the
// format the driver picks, mip levels from files or generated.
GrTexture* GrTextureReadDefault(const char* name, const char* maskName);
// The default find: the current dictionary, or every dictionary when none.
GrTexture* GrTextureFindDefault(const char* name);

void GrTextureSetReadCallBack(GrTextureCallBackRead callback);
GrTextureCallBackRead GrTextureGetReadCallBack();
void GrTextureSetFindCallBack(GrTextureCallBackFind callback);
GrTextureCallBackFind GrTextureGetFindCallBack();
int GrTextureSetMipmapping(int enable);
int GrTextureGetMipmapping();
int GrTextureSetAutoMipmapping(int enable);
int GrTextureGetAutoMipmapping();
void GrTextureSetMipmapGenerationCallBack(GrTextureCallBackMipmapGeneration callback);
void GrTextureSetMipmapNameCallBack(GrTextureCallBackMipmapName callback);

// Runs the mip-level generation hook; 1 when it succeeds.
int GrTextureGenerateMipLevels(GrRaster* raster, GrImage* image);
// The default hooks.
GrRaster* GrTextureGenerateMipLevelsDefault(GrRaster* raster, GrImage* image);
int GrTextureMipmapNameDefault(char* name, char* maskName, std::uint8_t level, std::int32_t format);

std::int32_t GrTextureRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                     GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GrTextureRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                           GrPluginDataChunkWriteCallBack writeCB,
                                           GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GrTextureGetPluginOffset(std::uint32_t pluginID);

GrTexDictionary* GrTexDictionaryCreate();
// Releases one reference of each texture in it; returns 1.
int GrTexDictionaryDestroy(GrTexDictionary* dict);
// Moves the texture into the dictionary (out of any previous one).
GrTexture* GrTexDictionaryAddTexture(GrTexDictionary* dict, GrTexture* texture);
GrTexture* GrTexDictionaryRemoveTexture(GrTexture* texture);
// Case-insensitive whole-name match; null when absent.
GrTexture* GrTexDictionaryFindNamedTexture(GrTexDictionary* dict, const char* name);
// Calls back for each texture until a callback returns null.
GrTexDictionary* GrTexDictionaryForAllTextures(GrTexDictionary* dict, GrTexDictionaryCallBack callback, void* data);
GrTexDictionary* GrTexDictionarySetCurrent(GrTexDictionary* dict);
GrTexDictionary* GrTexDictionaryGetCurrent();

// The texture chunk: payload bytes, writer and reader.
std::int32_t GrTextureStreamGetSize(const GrTexture* texture);
const GrTexture* GrTextureStreamWrite(const GrTexture* texture, GrStream* stream);
GrTexture* GrTextureStreamRead(GrStream* stream);
// Reads `length` bytes of 16-bit characters and keeps their low bytes in
// `buffer` (length / 2 bytes); null buffer skips them.
char* GrStreamReadWideString(char* buffer, GrStream* stream, std::uint32_t length);

// Engine-plugin callbacks of the texture module.
std::int32_t GrTextureModuleDataSize();
void* GrTextureModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrTextureModuleClose(void* instance, std::int32_t offset, std::int32_t size);
