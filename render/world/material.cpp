/*
 * Creates reference-counted materials from a free list, keeps them in growable lists, and streams
 * both as chunks. Each filled list slot owns one reference: appending or copying adds one and
 * deinitializing drops it. A list is written as a table of entries followed by its distinct
 * materials, with a repeated material naming an earlier position, so sharing survives a write and
 * a read. Creation needs the module to be open, while the plugin registry exists independently of
 * it.
 */
#include "render/world/material.h"

#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// Engine data of the material module (open to close).
struct MaterialModule {
    GrFreeList* freeList;
};

constexpr std::size_t kMaterialsPerBlock = 256;
constexpr std::size_t kMaterialBlocksPreallocated = 1;
// Lists grow by a fixed step, so their capacity goes 0, 20, 40 when filled by appending.
constexpr std::int32_t kListGrowth = 20;
constexpr std::uint32_t kMaterialStructSize = 28;
constexpr GpSurfaceProperties kUnitSurface = {1.0f, 1.0f, 1.0f};

// Session lifetime (engine Init to Term): the class registry.
GrPluginRegistry materialRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpMaterial)));
// Engine lifetime.
MaterialModule* gModule = nullptr;
GpSurfaceProperties gDefaultSurface = kUnitSurface;

// The material struct as it lies in the stream.
struct MaterialStruct {
    // Written as zero, like the reserved word, and not used by GpMaterialStreamRead.
    std::uint32_t flags;
    GrRGBA color;
    std::uint32_t reserved;
    // Nonzero when a texture chunk follows the struct chunk.
    std::uint32_t textured;
    GpSurfaceProperties surfaceProps;
};
// The record is streamed as raw bytes: 4 + 4 + 4 + 4 + 12 = 28. Padding or an extra member would
// change the chunk layout.
static_assert(sizeof(MaterialStruct) == kMaterialStructSize);

// Once the module is closed there is no free list to return the record to, so nothing is done.
void FreeRecord(GpMaterial* material)
{
    if (gModule) {
        GrFreeListFree(gModule->freeList, material);
    }
}

} // namespace

// ---- Materials -----------------------------------------------------------------

GpMaterial* GpMaterialCreate()
{
    if (!gModule) {
        GpWorldRecordError(grERRORENGINESTATE);
        return nullptr;
    }
    auto* material = static_cast<GpMaterial*>(GrFreeListAlloc(gModule->freeList));
    if (!material) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // sizeOfStruct covers the plugin data behind GpMaterial as well, so plugin constructors start
    // from zeroed memory.
    std::memset(material, 0, static_cast<std::size_t>(materialRegistry.sizeOfStruct));
    material->color = GrRGBA{255, 255, 255, 255};
    // Copied at creation, so a later change of the defaults leaves existing materials alone.
    material->surfaceProps = gDefaultSurface;
    // This reference belongs to the caller, who gives it up with GpMaterialDestroy.
    material->refCount = 1;
    if (!GrPluginRegistryInitObject(&materialRegistry, material)) {
        FreeRecord(material);
        return nullptr;
    }
    return material;
}

int GpMaterialDestroy(GpMaterial* material)
{
    // With two references the count drops to 1 and the material lives on. The last reference is
    // not counted down to 0 but goes on to the teardown below.
    if (material->refCount > 1) {
        --material->refCount;
        return 1;
    }
    // Plugin destructors run before the texture is released, so they still see a complete
    // material.
    GrPluginRegistryDeInitObject(&materialRegistry, material);
    if (material->texture) {
        GrTextureDestroy(material->texture);
        material->texture = nullptr;
    }
    FreeRecord(material);
    return 1;
}

GpMaterial* GpMaterialSetTexture(GpMaterial* material, GrTexture* texture)
{
    // The new reference is taken before the old one is dropped. Otherwise, setting the texture the
    // material already has could free it when the material held its last reference.
    if (texture) {
        GrTextureAddRef(texture);
    }
    if (material->texture) {
        GrTextureDestroy(material->texture);
    }
    material->texture = texture;
    return material;
}

void GpMaterialSetDefaultSurfaceProperties(const GpSurfaceProperties* properties)
{
    // Null restores the built-in 1, 1, 1.
    gDefaultSurface = properties ? *properties : kUnitSurface;
}

std::int32_t GpMaterialRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                      GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&materialRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpMaterialRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                            GrPluginDataChunkWriteCallBack writeCB,
                                            GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&materialRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GpMaterialGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&materialRegistry, pluginID);
}

GrPluginRegistry* GpMaterialGetRegistry() { return &materialRegistry; }

// ---- Material chunks -------------------------------------------------------------------

std::int32_t GpMaterialStreamGetSize(const GpMaterial* material)
{
    // Counts the payload only; the material chunk's own header is added by the list's size
    // function.
    std::int32_t size = static_cast<std::int32_t>(kGrChunkHeaderSize + kMaterialStructSize);
    if (material->texture) {
        size += static_cast<std::int32_t>(kGrChunkHeaderSize) + GrTextureStreamGetSize(material->texture);
    }
    // The last header belongs to the plugin data chunk and is counted even when the plugins
    // contribute no bytes.
    return size + static_cast<std::int32_t>(kGrChunkHeaderSize) + GrPluginRegistryGetSize(&materialRegistry, material);
}

const GpMaterial* GpMaterialStreamWrite(const GpMaterial* material, GrStream* stream)
{
    // Value initialisation zeroes the flags and the reserved word, so no indeterminate bytes reach
    // the stream.
    MaterialStruct record{};
    record.color = material->color;
    record.textured = material->texture ? 1 : 0;
    record.surfaceProps = material->surfaceProps;
    // The size goes out ahead of the payload, so GpMaterialStreamGetSize must agree with
    // everything written below. A change to one needs the same change in the other.
    if (!GrChunkWriteHeader(stream, grCHUNKMATERIAL, static_cast<std::uint32_t>(GpMaterialStreamGetSize(material)),
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteHeader(stream, grCHUNKSTRUCT, kMaterialStructSize, kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, &record, kMaterialStructSize)) {
        return nullptr;
    }
    if (material->texture && !GrTextureStreamWrite(material->texture, stream)) {
        return nullptr;
    }
    if (!GrPluginRegistryWriteDataChunks(&materialRegistry, stream, material)) {
        return nullptr;
    }
    return material;
}

// Expects the caller to have consumed the material chunk header, then reads the struct, the
// optional texture and the plugin data in the order they were written. The result carries one
// reference for the caller.
GpMaterial* GpMaterialStreamRead(GrStream* stream)
{
    std::uint32_t length = 0;
    if (!GpChunkFindVersioned(stream, grCHUNKSTRUCT, &length, nullptr)) {
        return nullptr;
    }
    MaterialStruct record;
    if (!GpStreamReadStruct(stream, length, &record, kMaterialStructSize)) {
        return nullptr;
    }
    // Nothing is allocated until the struct has been read; from here on, each failure has to
    // destroy the material.
    GpMaterial* material = GpMaterialCreate();
    if (!material) {
        return nullptr;
    }
    material->color = record.color;
    material->surfaceProps = record.surfaceProps;

    if (record.textured) {
        // A missing texture chunk fails the whole material, unlike a texture that is present but
        // cannot be loaded.
        if (!GpChunkFindVersioned(stream, grCHUNKTEXTURE, nullptr, nullptr)) {
            GpMaterialDestroy(material);
            return nullptr;
        }
        // The texture comes back with the reference the material keeps; one
        // that cannot be found leaves the material untextured.
        material->texture = GrTextureStreamRead(stream);
    }

    // The rights record is shared state. Clearing it first means that whatever is found after the
    // plugin read was set during this read and not left by an earlier object.
    GpRightToRenderClear();
    if (!GrPluginRegistryReadDataChunks(&materialRegistry, stream, material)) {
        GpMaterialDestroy(material);
        return nullptr;
    }
    const GpRightToRender rights = GpRightToRenderGet();
    // The rights callback runs after all plugin chunks have been read, so it can rely on the data
    // of the other plugins. An id of 0 means that no plugin asked for it.
    if (rights.pluginID != 0) {
        GrPluginRegistryInvokeRights(&materialRegistry, rights.pluginID, material, rights.pluginData);
    }
    return material;
}

// ---- Material lists ------------------------------------------------------------------------

GpMaterialList* GpMaterialListInitialize(GpMaterialList* list)
{
    *list = GpMaterialList{};
    return list;
}

GpMaterialList* GpMaterialListDeinitialize(GpMaterialList* list)
{
    // Drops the list's own references; a material that is also held elsewhere survives. The list
    // ends up empty, so a second call does nothing.
    for (std::int32_t i = 0; i < list->numMaterials; ++i) {
        if (list->materials[i]) {
            GpMaterialDestroy(list->materials[i]);
        }
    }
    if (list->materials) {
        GrFree(list->materials);
    }
    *list = GpMaterialList{};
    return list;
}

std::int32_t GpMaterialListFindMaterialIndex(const GpMaterialList* list, const GpMaterial* material)
{
    // Searches from the end, so a material listed twice yields its higher index: for A, B, A,
    // looking up A gives 2.
    for (std::int32_t i = list->numMaterials - 1; i >= 0; --i) {
        if (list->materials[i] == material) {
            return i;
        }
    }
    return -1;
}

std::int32_t GpMaterialListAppendMaterial(GpMaterialList* list, GpMaterial* material)
{
    if (list->numMaterials >= list->space) {
        const std::int32_t space = list->space + kListGrowth;
        // The result is kept apart from list->materials, so a failed growth leaves the list with
        // its old array, count and capacity.
        auto* grown = static_cast<GpMaterial**>(
            GrRealloc(list->materials, sizeof(GpMaterial*) * static_cast<std::size_t>(space)));
        if (!grown) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return -1;
        }
        list->materials = grown;
        list->space = space;
    }
    // The list takes a reference of its own and the caller keeps the one it had. This comes after
    // the growth, so a failed append leaves the count untouched.
    ++material->refCount;
    list->materials[list->numMaterials] = material;
    return list->numMaterials++;
}

// The destination is overwritten without being released, so it must not own an array or materials
// when passed in. After a failed allocation it is an empty list.
GpMaterialList* GpMaterialListCopy(GpMaterialList* to, const GpMaterialList* from)
{
    *to = GpMaterialList{};
    if (!from->materials || from->space <= 0) {
        return to;
    }
    auto* array = static_cast<GpMaterial**>(GrMalloc(sizeof(GpMaterial*) * static_cast<std::size_t>(from->space)));
    if (!array) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // The capacity is copied too. Slots past numMaterials are set to null, and the copy can take
    // appends without growing until it is full.
    for (std::int32_t i = 0; i < from->space; ++i) {
        array[i] = i < from->numMaterials ? from->materials[i] : nullptr;
        if (array[i]) {
            ++array[i]->refCount;
        }
    }
    to->materials = array;
    to->numMaterials = from->numMaterials;
    to->space = from->space;
    return to;
}

namespace {

// The list entry written for position `i`: -1 at a material's first
// appearance, else the nearest earlier position holding it.
std::int32_t ListEntry(const GpMaterialList* list, std::int32_t i)
{
    // For A, B, A, A the entries are -1, -1, 0, 2: the last one names position 2, which a reader
    // going in order has already filled.
    for (std::int32_t j = i - 1; j >= 0; --j) {
        if (list->materials[j] == list->materials[i]) {
            return j;
        }
    }
    return -1;
}

} // namespace

std::int32_t GpMaterialListStreamGetSize(const GpMaterialList* list)
{
    // The 4 is the count and each position adds a 4-byte entry. A, B, A gives 4 + 12 = 16 struct
    // bytes, followed by two material chunks, not three.
    std::int32_t size = static_cast<std::int32_t>(kGrChunkHeaderSize) + 4 + 4 * list->numMaterials;
    for (std::int32_t i = 0; i < list->numMaterials; ++i) {
        if (ListEntry(list, i) < 0) {
            size += static_cast<std::int32_t>(kGrChunkHeaderSize) + GpMaterialStreamGetSize(list->materials[i]);
        }
    }
    return size;
}

const GpMaterialList* GpMaterialListStreamWrite(const GpMaterialList* list, GrStream* stream)
{
    const std::int32_t count = list->numMaterials;
    // The struct chunk holds only the count and the entries; the materials follow it as chunks of
    // their own.
    const auto structSize = static_cast<std::uint32_t>(4 + 4 * count);
    if (!GrChunkWriteHeader(stream, grCHUNKMATLIST, static_cast<std::uint32_t>(GpMaterialListStreamGetSize(list)),
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteHeader(stream, grCHUNKSTRUCT, structSize, kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteInt32s(stream, &count, 4)) {
        return nullptr;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t entry = ListEntry(list, i);
        if (!GrChunkWriteInt32s(stream, &entry, 4)) {
            return nullptr;
        }
    }
    // Materials go out in the order of their -1 entries. The reader depends on this, since it
    // takes the next material chunk for each -1 it meets.
    for (std::int32_t i = 0; i < count; ++i) {
        if (ListEntry(list, i) < 0 && !GpMaterialStreamWrite(list->materials[i], stream)) {
            return nullptr;
        }
    }
    return list;
}

// Every entry is checked before a material is read: an entry may only name
// an earlier position (or be -1), and the count must fit the struct chunk
// and the bytes left in the stream.
GpMaterialList* GpMaterialListStreamRead(GrStream* stream, GpMaterialList* list)
{
    *list = GpMaterialList{};
    std::uint32_t length = 0;
    if (!GpChunkFindVersioned(stream, grCHUNKSTRUCT, &length, nullptr)) {
        return nullptr;
    }
    std::int32_t count = 0;
    if (length < 4 || !GpStreamReadExact(stream, &count, 4)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    // Dividing the length avoids an overflow in the count: a length of 16 allows (16 - 4) / 4 = 3
    // entries. That bound also keeps the multiplication in the second test within 32 bits, so the
    // order of the tests matters.
    if (count < 0 || static_cast<std::uint32_t>(count) > (length - 4) / 4 ||
        static_cast<std::uint32_t>(count) * 4u > GpStreamBytesLeft(stream)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    // An empty list keeps a null array, and the rest of the struct is skipped so that the stream
    // stands at the next chunk.
    if (count == 0) {
        return GpStreamSkipBytes(stream, length - 4) ? list : nullptr;
    }
    const auto n = static_cast<std::size_t>(count);
    auto* entries = static_cast<std::int32_t*>(GrMalloc(sizeof(std::int32_t) * n));
    auto* materials = static_cast<GpMaterial**>(GrMalloc(sizeof(GpMaterial*) * n));
    if (!entries || !materials) {
        GrFree(entries);
        GrFree(materials);
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // The list owns the array from here on while numMaterials is still 0. It rises with each
    // stored slot, so cleanup after a failure never visits a slot that was not filled.
    list->materials = materials;
    list->space = count;

    // Surplus struct bytes are skipped: length 20 with 3 entries leaves 20 - 4 - 12 = 4. The count
    // check above keeps this subtraction from wrapping.
    bool ok = GpStreamReadExact(stream, entries, static_cast<std::uint32_t>(4 * n)) &&
              GpStreamSkipBytes(stream, length - 4 - static_cast<std::uint32_t>(4 * n));
    for (std::int32_t i = 0; ok && i < count; ++i) {
        // Position 0 accepts only -1 and position 2 accepts -1, 0 or 1, so the lookup in the next
        // loop hits a slot that is already filled.
        if (entries[i] < -1 || entries[i] >= i) {
            GpWorldRecordError(grERRORINVALIDVALUE);
            ok = false;
        }
    }
    for (std::int32_t i = 0; ok && i < count; ++i) {
        GpMaterial* material = nullptr;
        if (entries[i] >= 0) {
            material = list->materials[entries[i]];
            // A repeated material gets one more reference for its new slot, to match the one that
            // GpMaterialListDeinitialize drops per slot.
            ++material->refCount;
        } else if (GpChunkFindVersioned(stream, grCHUNKMATERIAL, nullptr, nullptr)) {
            material = GpMaterialStreamRead(stream);
        }
        if (!material) {
            ok = false;
            break;
        }
        // The list's own reference replaces the temporary one.
        list->materials[list->numMaterials++] = material;
    }
    GrFree(entries);
    if (!ok) {
        // Releases the materials read so far along with the array, so a failed read leaves the
        // caller an empty list.
        GpMaterialListDeinitialize(list);
        return nullptr;
    }
    return list;
}

// ---- Module --------------------------------------------------------------------------------

std::int32_t GpMaterialModuleDataSize() { return static_cast<std::int32_t>(sizeof(MaterialModule)); }

void* GpMaterialModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<MaterialModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The entry size is fixed here from the registry, while GpMaterialCreate clears the registry's
    // current size. Plugins that enlarge the material therefore have to be registered before the
    // module opens.
    module->freeList =
        GrFreeListCreateAndPreallocate(static_cast<std::size_t>(materialRegistry.sizeOfStruct), kMaterialsPerBlock,
                                       alignof(GpMaterial), kMaterialBlocksPreallocated, nullptr);
    if (!module->freeList) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Set only once the free list exists, since GpMaterialCreate takes a non-null gModule as proof
    // of a usable list.
    gModule = module;
    return instance;
}

void* GpMaterialModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<MaterialModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Materials must be destroyed before this point, because closing does not walk the live ones
    // to release their textures or plugin data.
    if (module->freeList) {
        GrFreeListDestroy(module->freeList);
        module->freeList = nullptr;
    }
    // Another instance's module stays current if it was opened after this one.
    if (gModule == module) {
        gModule = nullptr;
    }
    return instance;
}
