#pragma once
// Material effects on Direct3D 8: an atomic and a sector pipeline made of
// the world's all-in-one nodes with a render callback of their own, which
// draws each mesh by its material's effect kind: plainly (with a texture
// coordinate transform for kind 5), with a second texture blended over the
// first, or with an environment map, in one multitextured pass where the
// device's stages allow it and in two framebuffer-blended passes where they
// do not; bump maps in two framebuffer-blended passes (coordinates shifted
// towards the bump light), then their environment map in a third.  Where
// the device runs pixel shaders (version 1.0 or later) six are made, and an
// environment map with alpha and every bump map (with its environment map)
// take one shaded pass instead.

#include <cstdint>

#include "render/core/pipeline.h"
#include "render/world/d3d8pipe.h"

// Made at the plugin's first engine open (after the world's pipelines),
// destroyed at the last close.  Create returns 1.
int GpMatFXPipelinesCreate();
int GpMatFXPipelinesDestroy();
GrPipeline* GpMatFXGetAtomicPipeline();
GrPipeline* GpMatFXGetSectorPipeline();

// The six pixel shaders' token streams (ps.1.1), by handle slot: 0 bump
// map; 1 environment map with alpha over a base texture; 2 the same
// without a base texture; 3 bump map with environment map; 4 the same
// writing the reflection's share (by the environment texture's alpha) into
// the framebuffer's alpha; 5 the same for an opaque environment texture.
// Inputs: v0 the lit colour, c0 the reflection strength in every channel;
// the bump shaders read the bumped texture on stages 0 (its own
// coordinates) and 1 (the shifted ones) and the environment texture on
// stage 2; shaders 1 and 2 read the base texture on stage 0 (1 only) and
// the environment texture on the next stage.
constexpr int kGpMatFXShaderCount = 6;
const DWORD* GpMatFXShaderTokens(int slot);
// The shaders' handles (0 when the device has no pixel shaders).
DWORD GpMatFXShaderHandle(int slot);

void GpMatFXD3D8RenderCallBack(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags);
