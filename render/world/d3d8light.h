#pragma once
// Lights on the Direct3D 8 device: each light that reaches the device gets
// a device light slot of its own; the slots set for the current draw are
// switched on, and those of the previous draw that are not set again off.

#include <cstdint>

#include "render/world/light.h"

// The Direct3D 8 extension of a light (plugin id 0x505).
struct GpD3D8LightExt {
    std::int32_t slot;    // device light slot, -1: none
    float attenuation[3]; // a0, a1 (divided by the radius), a2 (by its square)
};

// Registers the light extension.  Non-zero on success.
int GpD3D8LightsAttach();
// The extension of a light, or null while it is not attached.
GpD3D8LightExt* GpD3D8LightGetExt(GpLight* light);

// Open with the default atomic pipeline: empties the slot lists, reads the
// device's maximum of active lights and resets the ambient colour and the
// device light templates.  Close frees the lists.
void GpD3D8LightsOpen();
void GpD3D8LightsClose();

// The ambient colour the lighting gathers (red, green, blue), handed to the
// driver for the material's ambient reflection.
void GpD3D8LightsResetAmbient();
void GpD3D8LightsAddAmbient(const GpLight* light);

// The current world's directional and ambient lights whose flags share a
// bit with `mask`: directional ones set on the device, ambient ones
// gathered; render state ambient white when any light matched.  1 when one
// did.
int GpD3D8LightsSetWorldLights(std::uint32_t mask);
// Sets the device light of a directional light, or of a point, spot or soft
// spot light (0 when it is not set: radius 0 or another type), and adds its
// slot to the current pass.
int GpD3D8LightSetDirectional(GpLight* light);
int GpD3D8LightSetLocal(GpLight* light);
// Closes the pass: without any light, lighting off and every slot of the
// previous pass switched off; else the slots of the previous pass not set
// again are switched off and those of this pass on (up to the device's
// maximum), and lighting on.  `kind` (-1 sector, 1
// atomic) changes nothing.
void GpD3D8LightsEnable(int anyLight, int kind);

// The slots switched on by the last pass, for checks.
std::int32_t GpD3D8LightsGetEnabledSlots(const std::int32_t** slots);
