/*
 * Manages a pool of lights, each record tying an engine frame to a library light that sits on a
 * library frame of its own. Light_Open makes the pool that Light_Create allocates from, and
 * Light_Close destroys the remaining lights before freeing it. The colour and intensity setters
 * write the record and push the combined result through ApplyColour, while radius and cone angle
 * are kept in the library light alone. Light_UpdateAll copies engine frame movement to the library
 * side, so a moved light stays put there until it runs.
 */
#include "engine/graphics/light.h"

#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/core/list.h"
#include "engine/graphics/frame.h"
#include "render/core/frame.h"
#include "render/world/light.h"
#include "render/world/worldobj.h"

#include <iterator>

namespace {

constexpr float kDefaultRadius = 10.0f;
constexpr float kDefaultConeAngle = 0.7853982f;

// Library light type for each engine type.
constexpr uint8_t kLibraryTypes[] = {gpLIGHTAMBIENT, gpLIGHTPOINT, gpLIGHTSPOT, gpLIGHTSPOTSOFT, gpLIGHTDIRECTIONAL};

// Engine session: Light_Open .. Light_Close.
ObjectList* g_lights;

// Needs red, green, blue and both intensities set beforehand. Nothing is clamped: red 0.5 with
// intensity 4 and factor 0.5 gives a scale of 2 and a red of 1.0. The record's alpha is not used.
void ApplyColour(EngineLight* light)
{
    const float scale = light->intensity * light->intensityFactor;
    const GpRGBAReal colour = {light->red * scale, light->green * scale, light->blue * scale, 1.0f};
    GpLightSetColor(light->light, &colour);
}

// Takes down whatever of the light's parts exist and returns the record.
void Release(EngineLight* light)
{
    Frame_Destroy(&light->frame);
    if (light->light != nullptr) {
        GpWorld* world = Camera_GetWorld();
        // A light that is on has to leave the world before it is destroyed, or the world would
        // keep a pointer to it.
        if (light->on && world != nullptr) GpWorldRemoveLight(world, light->light);
        // Goes before the library frame, to which Light_Create attached it.
        GpLightDestroy(light->light);
    }
    if (light->libraryFrame != nullptr) {
        GrFrameRemoveChild(light->libraryFrame);
        GrFrameDestroy(light->libraryFrame);
    }
    List_Free(g_lights, light);
}

int32_t DestroyEach(void* entry, void*)
{
    // Returns the current record to the pool during the walk, so List_ForEach must allow its
    // current entry to be freed.
    Light_Destroy(static_cast<EngineLight*>(entry));
    return 0;
}

int32_t UpdateEach(void* entry, void*)
{
    auto* light = static_cast<EngineLight*>(entry);
    // Writes straight into the library frame's own matrix, which is why the library has to be told
    // of the change on the next line.
    Frame_GetGrMatrix(light->frame, GrFrameGetMatrix(light->libraryFrame));
    GrFrameUpdateObjects(light->libraryFrame);
    return 0;
}

} // namespace

void Light_Open()
{
    // Closing first keeps a second open from leaking the previous pool and its lights.
    Light_Close();
    g_lights = List_Create(sizeof(EngineLight), alignof(EngineLight));
}

void Light_Close()
{
    if (g_lights == nullptr) return;
    // Release hands records back to g_lights, so the lights must go while the pool still exists.
    List_ForEach(g_lights, DestroyEach, nullptr);
    List_Destroy(&g_lights);
}

ObjectList* Light_GetPool() { return g_lights; }

EngineLight* Light_Create(Frame* parent, uint32_t type)
{
    auto* light = static_cast<EngineLight*>(List_Alloc(g_lights));
    if (light == nullptr) return nullptr;
    // The type is checked before it indexes the table. A failure at any step goes to Release,
    // which tests each library pointer, so this relies on a new record's pointers being null.
    if (type >= std::size(kLibraryTypes) || (light->light = GpLightCreate(kLibraryTypes[type])) == nullptr ||
        (light->frame = Frame_Create(parent)) == nullptr || (light->libraryFrame = GrFrameCreate()) == nullptr) {
        Release(light);
        return nullptr;
    }
    if (GrFrame* root = Engine_GetRootFrame()) GrFrameAddChild(root, light->libraryFrame);
    GpLightSetFrame(light->light, light->libraryFrame);
    GpLightSetFlags(light->light, 0);
    GpLightSetRadius(light->light, kDefaultRadius);
    GpLightSetConeAngle(light->light, kDefaultConeAngle);
    light->type = type;
    light->red = light->green = light->blue = 1.0f;
    light->alpha = 1.0f;
    light->intensity = 1.0f;
    light->intensityFactor = 1.0f;
    ApplyColour(light);
    return light;
}

EngineLight* Light_Clone(const EngineLight* light, Frame* parent)
{
    if (light == nullptr) return nullptr;
    // The clone starts as a default light that is off, and the copied values then replace the
    // defaults.
    EngineLight* clone = Light_Create(parent, light->type);
    if (clone == nullptr) return nullptr;
    clone->red = light->red;
    clone->green = light->green;
    clone->blue = light->blue;
    clone->alpha = light->alpha;
    clone->intensity = light->intensity;
    clone->intensityFactor = light->intensityFactor;
    ApplyColour(clone);
    // The record holds neither radius nor cone angle, so both are read from the source's library
    // light.
    GpLightSetRadius(clone->light, light->light->radius);
    GpLightSetConeAngle(clone->light, GpLightGetConeAngle(light->light));
    Light_SetOn(clone, static_cast<int32_t>(light->on));
    return clone;
}

void Light_Destroy(EngineLight* light)
{
    if (light != nullptr) Release(light);
}

void Light_SetOn(EngineLight* light, int32_t on)
{
    // Both sides are reduced to true or false, so 5 counts as already on when the record holds 1.
    // This keeps a light from being added to the world twice in a row.
    if (light == nullptr || (on != 0) == (light->on != 0)) return;
    light->on = on != 0 ? 1 : 0;
    GpLightSetFlags(light->light, light->on ? gpLIGHTLIGHTATOMICS : 0);
    GpWorld* world = Camera_GetWorld();
    if (world == nullptr) return;
    if (light->on)
        GpWorldAddLight(world, light->light);
    else
        GpWorldRemoveLight(world, light->light);
}

void Light_SetColour(EngineLight* light, uint8_t red, uint8_t green, uint8_t blue)
{
    if (light == nullptr) return;
    // Maps 0..255 onto 0..1: 51 becomes 0.2 and 255 becomes 1. The intensities are kept and
    // applied again below.
    light->red = static_cast<float>(red) / 255.0f;
    light->green = static_cast<float>(green) / 255.0f;
    light->blue = static_cast<float>(blue) / 255.0f;
    light->alpha = 1.0f;
    ApplyColour(light);
}

void Light_SetIntensity(EngineLight* light, float intensity)
{
    if (light == nullptr) return;
    light->intensity = intensity;
    ApplyColour(light);
}

void Light_SetIntensityFactor(EngineLight* light, float factor)
{
    if (light == nullptr) return;
    light->intensityFactor = factor;
    ApplyColour(light);
}

void Light_SetRadius(EngineLight* light, float radius)
{
    if (light != nullptr) GpLightSetRadius(light->light, radius);
}

float Light_GetRadius(const EngineLight* light) { return light != nullptr ? light->light->radius : 0.0f; }

void Light_SetConeAngle(EngineLight* light, float angle)
{
    if (light != nullptr) GpLightSetConeAngle(light->light, angle);
}

float Light_GetConeAngle(const EngineLight* light)
{
    return light != nullptr ? GpLightGetConeAngle(light->light) : 0.0f;
}

void Light_UpdateAll() { List_ForEach(g_lights, UpdateEach, nullptr); }
