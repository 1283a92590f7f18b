/*
 * Creates lights from a free list that exists between module open and close, edits their
 * properties and destroys them. The free list's entry size is read from the plugin registry at
 * open, while creation clears the registry's current size, so that size must not grow in between.
 * Creation fails before open, and close destroys the lights still in use.
 */
#include "render/world/light.h"

#include <cmath>
#include <cstring>

#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// Engine data of the light module (open to close).
struct LightModule {
    GrFreeList* freeList;
};

constexpr std::size_t kLightsPerBlock = 32;
constexpr float kRightAngle = 1.5707964f;
constexpr float kPi = 3.14159265358979f;

// Session lifetime: the class registry.  Engine lifetime: the module and
// the light frame.
GrPluginRegistry lightRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpLight)));
LightModule* gModule = nullptr;
std::uint16_t gLightFrame = 1;

// Gives a new light a sync callback that can be called before anything else installs one.
GrObjectHasFrame* SyncNothing(GrObjectHasFrame* object) { return object; }

void DestroyInUse(void* entry, void*) { GpLightDestroy(static_cast<GpLight*>(entry)); }

} // namespace

GpLight* GpLightCreate(std::uint8_t type)
{
    if (!gModule) {
        GpWorldRecordError(grERRORENGINESTATE);
        return nullptr;
    }
    auto* light = static_cast<GpLight*>(GrFreeListAlloc(gModule->freeList));
    if (!light) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    std::memset(light, 0, static_cast<std::size_t>(lightRegistry.sizeOfStruct));
    light->object.object.type = gpLIGHT;
    light->object.object.subType = type;
    light->object.object.flags = gpLIGHTLIGHTATOMICS | gpLIGHTLIGHTWORLD;
    // Matches the white colour set below, whose channels are equal.
    light->object.object.privateFlags = gpLIGHTPRIVATENOCHROMA;
    GpRingInit(&light->object.lFrame);
    light->object.sync = SyncNothing;
    light->color = GpRGBAReal{1.0f, 1.0f, 1.0f, 1.0f};
    // This is -cos(pi), so GpLightGetConeAngle reports pi for a new light, a value
    // GpLightSetConeAngle does not accept.
    light->minusCosAngle = 1.0f;
    GpRingInit(&light->WorldSectorsInLight);
    GpRingInit(&light->inWorld);
    // One behind the current pass, so the new light does not look already applied: 0 when the
    // counter is 1.
    light->lightFrame = static_cast<std::uint16_t>(gLightFrame - 1);
    if (!GrPluginRegistryInitObject(&lightRegistry, light)) {
        // GpLightDestroy would run plugin destructors on an object whose construction failed, so
        // the record goes straight back.
        GrFreeListFree(gModule->freeList, light);
        return nullptr;
    }
    return light;
}

int GpLightDestroy(GpLight* light)
{
    // Plugin destructors run first, while the frame and the record are still there for them.
    GrPluginRegistryDeInitObject(&lightRegistry, light);
    if (light->object.frame) {
        GrObjectHasFrameReleaseFrame(&light->object);
    }
    if (gModule) {
        GrFreeListFree(gModule->freeList, light);
    }
    return 1;
}

GpLight* GpLightSetRadius(GpLight* light, float radius)
{
    light->radius = radius;
    if (light->object.frame) {
        GrFrameUpdateObjects(light->object.frame);
    }
    return light;
}

GpLight* GpLightSetColor(GpLight* light, const GpRGBAReal* color)
{
    light->color = *color;
    // The comparison is exact and ignores alpha.
    const bool grey = color->red == color->green && color->green == color->blue;
    light->object.object.privateFlags = static_cast<std::uint8_t>(
        (light->object.object.privateFlags & ~gpLIGHTPRIVATENOCHROMA) | (grey ? gpLIGHTPRIVATENOCHROMA : 0));
    return light;
}

GpLight* GpLightSetConeAngle(GpLight* light, float angle)
{
    // NaN fails both comparisons, so the negated test rejects it too.
    if (!(angle >= 0.0f && angle <= kRightAngle)) {
        return nullptr;
    }
    light->minusCosAngle = -std::cos(angle);
    return light;
}

float GpLightGetConeAngle(const GpLight* light)
{
    // Rounding or a stored value beyond -1..1 would make acos return NaN, so both ends are clamped
    // first.
    const float c = -light->minusCosAngle;
    if (c <= -1.0f) {
        return kPi;
    }
    if (c >= 1.0f) {
        return 0.0f;
    }
    return std::acos(c);
}

std::int32_t GpLightRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&lightRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpLightGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&lightRegistry, pluginID);
}

GrPluginRegistry* GpLightGetRegistry() { return &lightRegistry; }

std::uint16_t GpLightGetLightFrame() { return gLightFrame; }

// Returns the number of the new pass; after 65535 it wraps to 0.
std::uint16_t GpLightNextLightFrame() { return ++gLightFrame; }

std::int32_t GpLightModuleDataSize() { return static_cast<std::int32_t>(sizeof(LightModule)); }

void* GpLightModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<LightModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->freeList = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(lightRegistry.sizeOfStruct),
                                                      kLightsPerBlock, alignof(GpLight), 1, nullptr);
    if (!module->freeList) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    gModule = module;
    gLightFrame = 1;
    return instance;
}

void* GpLightModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<LightModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (module->freeList) {
        // Has to run while gModule is still set, because GpLightDestroy returns each record
        // through it.
        GrFreeListForAllUsed(module->freeList, DestroyInUse, nullptr);
        GrFreeListDestroy(module->freeList);
        module->freeList = nullptr;
    }
    if (gModule == module) {
        gModule = nullptr;
    }
    return instance;
}
