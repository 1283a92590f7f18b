#pragma once
// Plugin registries: each extensible class owns one.  A plugin registers a
// block of private data and gets its byte offset in every object of the
// class; its callbacks construct, destroy, copy and stream that data.  Plugin
// data travels in the object's extension chunk, one sub-chunk per plugin
// typed by the plugin id.

#include <cstddef>
#include <cstdint>

#include "render/core/stream.h"

using GrPluginObjectConstructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using GrPluginObjectDestructor = void* (*)(void* object, std::int32_t offset, std::int32_t size);
using GrPluginObjectCopy = void* (*)(void* dstObject, const void* srcObject, std::int32_t offset, std::int32_t size);
using GrPluginDataChunkReadCallBack = GrStream* (*)(GrStream* stream, std::int32_t length, void* object,
                                                    std::int32_t offset, std::int32_t size);
using GrPluginDataChunkWriteCallBack = GrStream* (*)(GrStream* stream, std::int32_t length, const void* object,
                                                     std::int32_t offset, std::int32_t size);
// Byte count of the plugin's stream data; 0 or less means none.
using GrPluginDataChunkGetSizeCallBack = std::int32_t (*)(const void* object, std::int32_t offset, std::int32_t size);
// Run after every read of an extension chunk of the class; null fails the read.
using GrPluginDataChunkAlwaysCallBack = void* (*)(void* object, std::int32_t offset, std::int32_t size);
// Positive on success.
using GrPluginDataChunkRightsCallBack = int (*)(void* object, std::int32_t offset, std::int32_t size,
                                                std::uint32_t extraData);

struct GrPluginRegistry;

struct GrPluginRegistryEntry {
    std::int32_t offset;
    std::int32_t size; // as registered, not rounded
    std::uint32_t pluginID;
    GrPluginDataChunkReadCallBack readCB;
    GrPluginDataChunkWriteCallBack writeCB;
    GrPluginDataChunkGetSizeCallBack getSizeCB;
    GrPluginDataChunkAlwaysCallBack alwaysCB;
    GrPluginDataChunkRightsCallBack rightsCB;
    GrPluginObjectConstructor constructCB;
    GrPluginObjectDestructor destructCB;
    GrPluginObjectCopy copyCB;
    void* reserved;
    GrPluginRegistryEntry* nextRegEntry;
    GrPluginRegistryEntry* prevRegEntry;
    GrPluginRegistry* parentRegistry;
};

struct GrPluginRegistry {
    std::int32_t sizeOfStruct;     // object size so far; the next plugin's offset
    std::int32_t origSizeOfStruct; // the class's own size
    std::int32_t maxSizeOfStruct;  // 0: no limit
    std::int32_t staticAlloc;      // unused
    GrPluginRegistryEntry* firstRegEntry;
    GrPluginRegistryEntry* lastRegEntry;
};

// Plugin data blocks start at multiples of the pointer size, so data holding
// pointers is aligned in every object.
inline constexpr std::int32_t kGrPluginDataAlignment = alignof(void*);

// A registry for a class whose own record is `baseSize` bytes.
constexpr GrPluginRegistry GrPluginRegistryMake(std::int32_t baseSize, std::int32_t maxSize = 0)
{
    return GrPluginRegistry{baseSize, baseSize, maxSize, 0, nullptr, nullptr};
}

int GrPluginRegistryOpen();
int GrPluginRegistryClose();

// Returns the data offset, or -1.  A second registration of the same id
// returns the first one's offset (error recorded, nothing added).  Null
// constructor, destructor or copy callbacks become no-ops.
std::int32_t GrPluginRegistryAddPlugin(GrPluginRegistry* registry, std::int32_t size, std::uint32_t pluginID,
                                       GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                       GrPluginObjectCopy copyCB);
std::int32_t GrPluginRegistryGetPluginOffset(const GrPluginRegistry* registry, std::uint32_t pluginID);
// Runs the constructors in registration order; when one fails the earlier
// ones are undone (destructors, backwards) and null is returned.
const GrPluginRegistry* GrPluginRegistryInitObject(const GrPluginRegistry* registry, void* object);
const GrPluginRegistry* GrPluginRegistryDeInitObject(const GrPluginRegistry* registry, void* object);
// Runs every copy callback from `src` to `dst`.
const GrPluginRegistry* GrPluginRegistryCopyObject(const GrPluginRegistry* registry, void* dst, const void* src);

std::int32_t GrPluginRegistryAddPluginStream(GrPluginRegistry* registry, std::uint32_t pluginID,
                                             GrPluginDataChunkReadCallBack readCB,
                                             GrPluginDataChunkWriteCallBack writeCB,
                                             GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GrPluginRegistryAddPluginStreamAlwaysCallBack(GrPluginRegistry* registry, std::uint32_t pluginID,
                                                           GrPluginDataChunkAlwaysCallBack alwaysCB);
std::int32_t GrPluginRegistryAddPluginStreamRightsCallBack(GrPluginRegistry* registry, std::uint32_t pluginID,
                                                           GrPluginDataChunkRightsCallBack rightsCB);

// Payload bytes of the object's extension chunk (each plugin with data adds
// its size and a 12-byte sub-chunk header).
std::int32_t GrPluginRegistryGetSize(const GrPluginRegistry* registry, const void* object);
const GrPluginRegistry* GrPluginRegistryWriteDataChunks(const GrPluginRegistry* registry, GrStream* stream,
                                                        const void* object);
// Reads the object's extension chunk: known sub-chunks go to their plugins,
// unknown ones are skipped, then every always callback runs.  Null (error
// recorded) on a corrupt or truncated chunk.
const GrPluginRegistry* GrPluginRegistryReadDataChunks(const GrPluginRegistry* registry, GrStream* stream,
                                                       void* object);
const GrPluginRegistry* GrPluginRegistrySkipDataChunks(const GrPluginRegistry* registry, GrStream* stream);
const GrPluginRegistry* GrPluginRegistryInvokeRights(const GrPluginRegistry* registry, std::uint32_t pluginID,
                                                     void* object, std::uint32_t extraData);
