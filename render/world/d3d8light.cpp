/*
 * Hands device light slots to lights and keeps the device's enabled lights in step with what the
 * current draw needs. A draw resets and gathers the ambient sum, then the directional and local
 * setters fill a shared light template, send it to the light's slot and note the slot in the
 * current list. GpD3D8LightsEnable ends the pass: it compares that list with the one of the pass
 * before, switches slots off and on, and swaps the two. Slot numbers live in a light extension, so
 * GpD3D8LightsAttach must come first.
 */
#include "render/world/d3d8light.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/d3d8/d3d8.h"
#include "render/world/world.h"
#include "render/world/world_local.h"

namespace {

constexpr std::uint32_t gpID_D3D8LIGHT = 0x505;
constexpr std::int32_t kFreeGrowth = 256;
constexpr std::int32_t kPassGrowth = 8;
constexpr float kPi = 3.14159265358979f;

// A growable array of slot numbers.
struct SlotList {
    std::int32_t* slots;
    std::int32_t count;
    std::int32_t space;
};

// Engine lifetime (the default atomic pipeline's open to close).
struct LightSlots {
    SlotList free; // slots given back, reused first
    std::int32_t nextUnused;
    SlotList current;       // set in this pass
    SlotList previous;      // enabled by the last pass
    std::int32_t maxActive; // -1: no limit
    GpRGBAReal ambient;
    D3DLIGHT8 directional;
    D3DLIGHT8 local;
};
LightSlots gSlots{};
// Session lifetime: the extension's offset (-1 until attached).
std::int32_t gExtOffset = -1;

GpD3D8LightExt* Ext(const GpLight* light)
{
    return reinterpret_cast<GpD3D8LightExt*>(const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(light)) +
                                             gExtOffset);
}

// Grows the array by a fixed step when it is full: with a step of 8 the ninth slot takes the space
// from 8 to 16. When memory runs out the list keeps its old array and count, and the slot is left
// out.
bool Push(SlotList* list, std::int32_t slot, std::int32_t growth)
{
    if (list->count == list->space) {
        const std::int32_t space = list->space + growth;
        auto* grown =
            static_cast<std::int32_t*>(GrRealloc(list->slots, sizeof(std::int32_t) * static_cast<std::size_t>(space)));
        if (!grown) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return false;
        }
        list->slots = grown;
        list->space = space;
    }
    list->slots[list->count++] = slot;
    return true;
}

void FreeList(SlotList* list)
{
    GrFree(list->slots);
    *list = SlotList{};
}

// A light gets its number on first use and keeps it. The free list works as a stack: with 3 and 7
// given back in that order, the next lights get 7, then 3, then nextUnused.
std::int32_t SlotOf(GpLight* light)
{
    GpD3D8LightExt* ext = Ext(light);
    if (ext->slot < 0) {
        ext->slot = gSlots.free.count > 0 ? gSlots.free.slots[--gSlots.free.count] : gSlots.nextUnused++;
    }
    return ext->slot;
}

D3DCOLORVALUE Colour(const GpRGBAReal& c) { return D3DCOLORVALUE{c.red, c.green, c.blue, c.alpha}; }

D3DVECTOR Vector(const GrV3d& v) { return D3DVECTOR{v.x, v.y, v.z}; }

void* Construct(void* object, std::int32_t offset, std::int32_t)
{
    auto* ext = reinterpret_cast<GpD3D8LightExt*>(static_cast<std::uint8_t*>(object) + offset);
    *ext = GpD3D8LightExt{-1, {1.0f, 0.0f, 5.0f}};
    return object;
}

void* Destruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* ext = reinterpret_cast<GpD3D8LightExt*>(static_cast<std::uint8_t*>(object) + offset);
    if (ext->slot >= 0) {
        Push(&gSlots.free, ext->slot, kFreeGrowth);
        ext->slot = -1;
    }
    return object;
}

void* Copy(void* dst, const void* src, std::int32_t offset, std::int32_t)
{
    std::memcpy(static_cast<std::uint8_t*>(dst) + offset, static_cast<const std::uint8_t*>(src) + offset,
                sizeof(GpD3D8LightExt));
    return dst;
}

// Sets `light`'s slot from the template and adds the slot to the pass.
void SendToSlot(GpLight* light, const D3DLIGHT8& record)
{
    const std::int32_t slot = SlotOf(light);
    GrD3D8SetLight(static_cast<std::uint32_t>(slot), &record);
    Push(&gSlots.current, slot, kPassGrowth);
}

} // namespace

int GpD3D8LightsAttach()
{
    gExtOffset = GpLightRegisterPlugin(static_cast<std::int32_t>(sizeof(GpD3D8LightExt)), gpID_D3D8LIGHT, Construct,
                                       Destruct, Copy);
    return gExtOffset >= 0 ? 1 : 0;
}

GpD3D8LightExt* GpD3D8LightGetExt(GpLight* light) { return gExtOffset < 0 ? nullptr : Ext(light); }

void GpD3D8LightsOpen()
{
    FreeList(&gSlots.free);
    FreeList(&gSlots.current);
    FreeList(&gSlots.previous);
    gSlots.nextUnused = 0;
    const D3DCAPS8* caps = GrD3D8GetCaps();
    const std::int32_t max = caps ? static_cast<std::int32_t>(caps->MaxActiveLights) : 0;
    // A reported maximum of 0, or one with the top bit set, which the cast makes negative, counts
    // as no limit.
    gSlots.maxActive = max > 0 ? max : -1;
    gSlots.ambient = GpRGBAReal{0, 0, 0, 1};
    const D3DCOLORVALUE black = {0, 0, 0, 1};
    gSlots.directional = D3DLIGHT8{};
    gSlots.directional.Type = D3DLIGHT_DIRECTIONAL;
    gSlots.directional.Diffuse = gSlots.directional.Specular = gSlots.directional.Ambient = black;
    gSlots.directional.Falloff = 1.0f;
    gSlots.local = D3DLIGHT8{};
    gSlots.local.Type = D3DLIGHT_POINT;
    gSlots.local.Diffuse = gSlots.local.Specular = gSlots.local.Ambient = black;
    gSlots.local.Falloff = 1.0f;
}

void GpD3D8LightsClose()
{
    FreeList(&gSlots.free);
    FreeList(&gSlots.current);
    FreeList(&gSlots.previous);
    gSlots.nextUnused = 0;
}

void GpD3D8LightsResetAmbient()
{
    // Both the sum kept here and the driver's copy go back to black, or the lights of the last
    // draw would add to this one.
    gSlots.ambient = GpRGBAReal{0, 0, 0, 1};
    GrD3D8SetAmbientColor(0, 0, 0);
}

void GpD3D8LightsAddAmbient(const GpLight* light)
{
    gSlots.ambient.red += light->color.red;
    gSlots.ambient.green += light->color.green;
    gSlots.ambient.blue += light->color.blue;
    GrD3D8SetAmbientColor(gSlots.ambient.red, gSlots.ambient.green, gSlots.ambient.blue);
}

int GpD3D8LightSetDirectional(GpLight* light)
{
    D3DLIGHT8& d = gSlots.directional;
    d.Diffuse = Colour(light->color);
    const GrFrame* frame = GpLightGetFrame(light);
    d.Direction = frame ? Vector(GrFrameGetLTM(const_cast<GrFrame*>(frame))->at) : D3DVECTOR{0, 0, 1};
    SendToSlot(light, d);
    return 1;
}

int GpD3D8LightSetLocal(GpLight* light)
{
    D3DLIGHT8& d = gSlots.local;
    GrFrame* frame = GpLightGetFrame(light);
    const GrMatrix* m = frame ? GrFrameGetLTM(frame) : nullptr;
    SlotOf(light);
    d.Diffuse = Colour(light->color);
    d.Position = m ? Vector(m->pos) : D3DVECTOR{0, 0, 0};
    d.Range = light->radius;
    // Stands before the divisions by the radius below. The light has a slot by now, but it does
    // not join the pass.
    if (light->radius == 0.0f) {
        return 0;
    }
    const GpD3D8LightExt* ext = Ext(light);
    d.Attenuation0 = ext->attenuation[0];
    d.Attenuation1 = ext->attenuation[1] / light->radius;
    // With the constructor's 1, 0, 5 and a radius of 10 this is 0.05, so at distance 10 the light
    // is divided by 1 + 0.05 x 100 = 6. Scaling by the radius gives the same 6 at the edge of a
    // larger or smaller light.
    d.Attenuation2 = ext->attenuation[2] / (light->radius * light->radius);
    const D3DVECTOR at = m ? Vector(m->at) : D3DVECTOR{0, 0, 1};
    switch (GpLightGetType(light)) {
    case gpLIGHTPOINT:
        d.Type = D3DLIGHT_POINT;
        // The template still holds what the last spot light wrote, so a point light clears the
        // direction and cone.
        d.Direction = D3DVECTOR{0, 0, 0};
        d.Theta = d.Phi = 0.0f;
        break;
    case gpLIGHTSPOT:
        d.Type = D3DLIGHT_SPOT;
        d.Direction = at;
        d.Phi = 2.0f * GpLightGetConeAngle(light);
        // Direct3D takes full cone angles with Theta no larger than Phi. Equal angles give a hard
        // edge: a cone angle of 0.5 gives 1.0 for both. At pi or more the inner cone stays 0.001
        // smaller.
        d.Theta = d.Phi < kPi ? d.Phi : d.Phi - 0.001f;
        break;
    case gpLIGHTSPOTSOFT:
        d.Type = D3DLIGHT_SPOT;
        d.Direction = at;
        d.Theta = 0.0f;
        d.Phi = 2.0f * GpLightGetConeAngle(light);
        break;
    default: return 0;
    }
    SendToSlot(light, d);
    return 1;
}

int GpD3D8LightsSetWorldLights(std::uint32_t mask)
{
    GpD3D8LightsResetAmbient();
    GpWorld* world = GpWorldGetCurrent();
    bool any = false;
    if (world) {
        for (GrLink* l = world->directionalLightList.next; l != &world->directionalLightList; l = l->next) {
            GpLight* light = GpRingEntry<GpLight>(l, offsetof(GpLight, inWorld));
            if (!(GpLightGetFlags(light) & mask)) {
                continue;
            }
            any = true;
            if (GpLightGetType(light) == gpLIGHTDIRECTIONAL) {
                GpD3D8LightSetDirectional(light);
            } else {
                GpD3D8LightsAddAmbient(light);
            }
        }
    }
    // The device multiplies this colour by the material's ambient, so white lets the gathered
    // ambient through unchanged.
    GrD3D8SetRenderState(D3DRS_AMBIENT, any ? 0xFFFFFFFFu : 0u);
    return any ? 1 : 0;
}

void GpD3D8LightsEnable(int anyLight, int)
{
    SlotList& now = gSlots.current;
    SlotList& before = gSlots.previous;
    if (!anyLight) {
        // Lighting off, and the slots of the last lit pass with it: a slot
        // left enabled would light the next draw that turns lighting on
        // without closing a pass of its own.
        for (std::int32_t i = 0; i < before.count; ++i) {
            GrD3D8EnableLight(static_cast<std::uint32_t>(before.slots[i]), 0);
        }
        before.count = 0;
        now.count = 0;
        GrD3D8SetRenderState(D3DRS_LIGHTING, 0);
        return;
    }
    // Keeps the slots set first; with a maximum of 8 and ten slots, the last two are not switched
    // on.
    if (gSlots.maxActive >= 0 && now.count > gSlots.maxActive) {
        now.count = gSlots.maxActive;
    }
    // With 0, 1, 2 enabled before and 1, 3 set now, 0 and 2 go off here and the next loop switches
    // 1 and 3 on.
    for (std::int32_t i = 0; i < before.count; ++i) {
        bool again = false;
        for (std::int32_t j = 0; j < now.count && !again; ++j) {
            again = now.slots[j] == before.slots[i];
        }
        if (!again) {
            GrD3D8EnableLight(static_cast<std::uint32_t>(before.slots[i]), 0);
        }
    }
    for (std::int32_t j = 0; j < now.count; ++j) {
        GrD3D8EnableLight(static_cast<std::uint32_t>(now.slots[j]), 1);
    }
    // Trading the arrays keeps both allocations in use, and emptying the new current list starts
    // the next pass.
    const SlotList swap = before;
    before = now;
    now = swap;
    now.count = 0;
    GrD3D8SetRenderState(D3DRS_LIGHTING, 1);
}

// The pointer is into the list itself, so a later pass or a close can make it stale.
std::int32_t GpD3D8LightsGetEnabledSlots(const std::int32_t** slots)
{
    *slots = gSlots.previous.slots;
    return gSlots.previous.count;
}
