#pragma once
// Lights of the world library: ambient, directional, point, spot and soft
// spot.  They live in a world (worldobj.h): types below 128 in its
// directional list, the others in its local list and tied to the sectors
// their radius reaches.  The pipelines' lighting turns them into device
// lights.

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/plugin.h"

inline constexpr std::uint8_t gpLIGHT = 3; // object type byte

// Light types (the object's sub-type byte).
enum GpLightType : std::uint8_t {
    gpLIGHTDIRECTIONAL = 1,
    gpLIGHTAMBIENT = 2,
    gpLIGHTPOINT = 0x80,
    gpLIGHTSPOT = 0x81,
    gpLIGHTSPOTSOFT = 0x82,
};
// Types from here on are local: placed in sectors.
inline constexpr std::uint8_t gpLIGHTLOCAL = 0x80;

// Light flags: what the light lights.
enum : std::uint8_t {
    gpLIGHTLIGHTATOMICS = 0x01,
    gpLIGHTLIGHTWORLD = 0x02,
};
// Private flag: red, green and blue are equal.
inline constexpr std::uint8_t gpLIGHTPRIVATENOCHROMA = 0x01;

struct GpRGBAReal {
    float red, green, blue, alpha;
};

struct GpLight {
    GrObjectHasFrame object;    // type gpLIGHT, sub-type the light type, flags 3
    float radius;               // 0 at creation
    GpRGBAReal color;           // 1.0 each at creation
    float minusCosAngle;        // -cos(cone angle); 1.0 at creation
    GrLink WorldSectorsInLight; // ring of the light's sector ties
    GrLink inWorld;             // in the world's local or directional list
    std::uint16_t lightFrame;   // the lighting pass that last applied it
    std::uint16_t pad;
};

inline std::uint8_t GpLightGetType(const GpLight* light) { return light->object.object.subType; }
inline GrFrame* GpLightGetFrame(const GpLight* light) { return light->object.frame; }
inline GpLight* GpLightSetFrame(GpLight* light, GrFrame* frame)
{
    GrObjectHasFrameSetFrame(&light->object, frame);
    return light;
}
inline void GpLightSetFlags(GpLight* light, std::uint8_t flags) { light->object.object.flags = flags; }
inline std::uint8_t GpLightGetFlags(const GpLight* light) { return light->object.object.flags; }

// A light of `type`, or null when out of memory or a plugin constructor fails.
GpLight* GpLightCreate(std::uint8_t type);
// Plugin destructors, frame released, record freed.  Returns 1.
int GpLightDestroy(GpLight* light);
// Stores the radius and marks the frame so the light is placed again.
GpLight* GpLightSetRadius(GpLight* light, float radius);
GpLight* GpLightSetColor(GpLight* light, const GpRGBAReal* color);
// Angle in radians, 0..pi/2; anything else (NaN included) leaves the light
// alone and returns null.
GpLight* GpLightSetConeAngle(GpLight* light, float angle);
// The cone angle in radians (0..pi).
float GpLightGetConeAngle(const GpLight* light);

std::int32_t GpLightRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpLightGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the light module (0x505): the light free list.
std::int32_t GpLightModuleDataSize();
void* GpLightModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpLightModuleClose(void* instance, std::int32_t offset, std::int32_t size);
