/*
 * Creates and frees raster records and forwards the pixel work to the driver through the engine's
 * table of standard functions, where a result of 0 means failure. Records come from a free list in
 * the module's part of the engine instance, with a record size taken from the plugin registry.
 * GrRasterModuleOpen reads that size once, so plugins have to be registered before it, and it must
 * run before rasters are created or contexts pushed. Pushing and popping a context tells the
 * driver which raster to draw into and records the choice on a stack with a base raster at the
 * bottom.
 */
#include "render/core/raster.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/resources.h"

namespace {

constexpr std::size_t kRastersPerBlock = 128;
constexpr std::size_t kRastersPreallocated = 1;

// Session lifetime (Init to Term): the raster class's plugin registry.
GrPluginRegistry rasterRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrRaster)));

// Engine lifetime: where the module data sits, and whether it is open.
std::int32_t moduleOffset = -1;
int moduleOpen = 0;

// Null unless the module is open, so callers test it before touching the free list or the stack.
GrRasterModule* Module()
{
    if (!moduleOpen) {
        return nullptr;
    }
    return reinterpret_cast<GrRasterModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// An empty driver slot yields 0, the same as a driver refusal, so callers need only one failure
// test. What `out`, `in` and `number` carry depends on the slot.
int Std(GrStandardFunction slot, void* out, void* in, std::int32_t number)
{
    GrStandardFunc fn = grEngineInstance->stdFunc[slot];
    return fn ? fn(out, in, number) : 0;
}

} // namespace

GrRaster* GrRasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags)
{
    GrRasterModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    auto* raster = static_cast<GrRaster*>(GrFreeListAlloc(module->rasterFreeList));
    if (!raster) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *raster = GrRaster{};
    // A full raster is its own parent, which lets GrRasterSubRaster copy `parent->parent` without
    // asking whether the parent is itself a view.
    raster->parent = raster;
    raster->width = width;
    raster->height = height;
    raster->depth = depth;
    // Keeps bits 3 to 7 and drops type and format: flags of 0x0584 leave 0x80. The driver still
    // gets the whole value below.
    raster->cFlags = static_cast<std::uint8_t>(flags & 0xF8);
    if (!Std(grSTDFUNCRASTERCREATE, nullptr, raster, flags)) {
        GrFreeListFree(module->rasterFreeList, raster);
        return nullptr;
    }
    // The driver has accepted the raster by now, so a plugin failure has to undo that before the
    // record goes back to the free list.
    if (!GrPluginRegistryInitObject(&rasterRegistry, raster)) {
        Std(grSTDFUNCRASTERDESTROY, nullptr, raster, 0);
        GrFreeListFree(module->rasterFreeList, raster);
        return nullptr;
    }
    return raster;
}

// Tears down in the reverse order of creation: plugin data, then the driver's side, then the
// record that both of them use.
int GrRasterDestroy(GrRaster* raster)
{
    GrRasterModule* module = Module();
    GrPluginRegistryDeInitObject(&rasterRegistry, raster);
    Std(grSTDFUNCRASTERDESTROY, nullptr, raster, 0);
    if (module) {
        GrFreeListFree(module->rasterFreeList, raster);
    }
    return 1;
}

std::uint8_t* GrRasterLock(GrRaster* raster, std::uint8_t level, std::int32_t lockMode)
{
    std::uint8_t* pixels = nullptr;
    // Level and mode share one number: level 2 locked for reading (2) is passed as 0x0202.
    if (!Std(grSTDFUNCRASTERLOCK, &pixels, raster, (static_cast<std::int32_t>(level) << 8) | (lockMode & 0xFF))) {
        return nullptr;
    }
    return pixels;
}

GrRaster* GrRasterUnlock(GrRaster* raster) { return Std(grSTDFUNCRASTERUNLOCK, nullptr, raster, 0) ? raster : nullptr; }

std::uint8_t* GrRasterLockPalette(GrRaster* raster, std::int32_t lockMode)
{
    std::uint8_t* palette = nullptr;
    if (!Std(grSTDFUNCPALETTELOCK, &palette, raster, lockMode)) {
        return nullptr;
    }
    return palette;
}

GrRaster* GrRasterUnlockPalette(GrRaster* raster)
{
    if (!Std(grSTDFUNCPALETTEUNLOCK, nullptr, raster, 0)) {
        return nullptr;
    }
    // Clears both palette lock bits (0x18 together) and leaves the other private flags alone, once
    // the driver has accepted the unlock.
    raster->privateFlags &= static_cast<std::uint8_t>(~(grRASTERPALETTELOCKED | grRASTERPALETTELOCKEDWRITE));
    return raster;
}

std::int32_t GrRasterGetNumLevels(GrRaster* raster)
{
    // `cFormat` holds the create flags shifted down by 8, so the mipmap flag 0x8000 is tested as
    // 0x80.
    if (!(raster->cFormat & (grRASTERFORMATMIPMAP >> 8))) {
        return 1;
    }
    std::int32_t levels = 0;
    return Std(grSTDFUNCRASTERGETMIPLEVELS, &levels, raster, 0) ? levels : -1;
}

GrRaster* GrRasterSubRaster(GrRaster* raster, GrRaster* parent, const GrRect* rect)
{
    if (!(raster->cFlags & grRASTERDONTALLOCATE)) {
        return nullptr;
    }
    raster->width = rect->w;
    raster->height = rect->h;
    // Offsets count from the top raster, not from the direct parent: a rect at x 4 in a parent
    // that starts at 16 gives 20. The sum must fit in 16 bits.
    raster->nOffsetX = static_cast<std::int16_t>(parent->nOffsetX + rect->x);
    raster->nOffsetY = static_cast<std::int16_t>(parent->nOffsetY + rect->y);
    if (!Std(grSTDFUNCRASTERSUBRASTER, raster, parent, 0)) {
        return nullptr;
    }
    // Names the top raster even when `parent` is a view, so views of views stay one step from it.
    raster->parent = parent->parent;
    return raster;
}

GrRaster* GrRasterRenderFast(GrRaster* raster, std::int32_t x, std::int32_t y)
{
    std::int32_t position[2] = {x, y};
    return Std(grSTDFUNCRASTERRENDERFAST, raster, position, 0) ? raster : nullptr;
}

GrRaster* GrRasterRenderScaled(GrRaster* raster, const GrRect* rect)
{
    return Std(grSTDFUNCRASTERRENDERSCALED, raster, const_cast<GrRect*>(rect), 0) ? raster : nullptr;
}

int GrRasterClear(std::int32_t pixelValue)
{
    GrRasterModule* module = Module();
    // Index 0 is the base raster alone, which does not count as a target to clear.
    if (!module || module->stackIndex == 0) {
        GrErrorRecord(grERRORNORASTERCONTEXT);
        return 0;
    }
    return Std(grSTDFUNCRASTERCLEAR, nullptr, nullptr, pixelValue);
}

GrRaster* GrRasterShowRaster(GrRaster* raster, void* deviceWindow, std::uint32_t flags)
{
    GrResourcesNextFrame();
    return Std(grSTDFUNCRASTERSHOWRASTER, raster, deviceWindow, static_cast<std::int32_t>(flags)) ? raster : nullptr;
}

GrRaster* GrRasterPushContext(GrRaster* raster)
{
    GrRasterModule* module = Module();
    // The base raster occupies entry 0, so a full stack has its last entry in
    // use; a further push would write past the array.
    if (!module || module->stackIndex >= kGrRasterContextDepth - 1) {
        return nullptr;
    }
    // The driver is asked first, so a refusal leaves the stack as it was.
    if (!Std(grSTDFUNCSETRASTERCONTEXT, nullptr, raster, 0)) {
        return nullptr;
    }
    module->contextStack[++module->stackIndex] = raster;
    return raster;
}

GrRaster* GrRasterPopContext()
{
    GrRasterModule* module = Module();
    if (!module || module->stackIndex == 0) {
        return nullptr;
    }
    GrRaster* popped = module->contextStack[module->stackIndex];
    --module->stackIndex;
    // Hands the driver the entry now on top, which is the base raster once the last pushed one has
    // gone.
    if (!Std(grSTDFUNCSETRASTERCONTEXT, nullptr, module->contextStack[module->stackIndex], 0)) {
        return nullptr;
    }
    return popped;
}

GrRaster* GrRasterGetCurrentContext()
{
    GrRasterModule* module = Module();
    return module ? module->contextStack[module->stackIndex] : nullptr;
}

std::int32_t GrRasterRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&rasterRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GrRasterGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&rasterRegistry, pluginID);
}

std::int32_t GrRasterModuleDataSize() { return static_cast<std::int32_t>(sizeof(GrRasterModule)); }

void* GrRasterModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrRasterModule*>(static_cast<std::uint8_t*>(instance) + offset);
    std::memset(data, 0, sizeof *data);
    data->baseRaster.cFlags = grRASTERDONTALLOCATE;
    // The base raster lies inside the module data, so this pointer holds only while that data
    // stays in place.
    data->contextStack[0] = &data->baseRaster;
    data->rasterFreeList =
        GrFreeListCreateAndPreallocate(static_cast<std::size_t>(rasterRegistry.sizeOfStruct), kRastersPerBlock,
                                       alignof(GrRaster), kRastersPreallocated, nullptr);
    if (!data->rasterFreeList) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Recorded only once the free list exists, so a failed open does not make the module reachable
    // through Module().
    moduleOffset = offset;
    ++moduleOpen;
    return instance;
}

void* GrRasterModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrRasterModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Rasters have to be destroyed before this point: once Module() is null, GrRasterDestroy can
    // no longer return a record to its list.
    if (data->rasterFreeList) {
        GrFreeListDestroy(data->rasterFreeList);
        data->rasterFreeList = nullptr;
    }
    --moduleOpen;
    return instance;
}
