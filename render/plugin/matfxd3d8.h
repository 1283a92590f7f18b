#pragma once
// Material effects on Direct3D 8: an atomic and a sector pipeline made of
// the world's all-in-one nodes with a render callback of their own, which
// draws each mesh by its material's effect kind: plainly (with a texture
// coordinate transform for kind 5), with a second texture blended over the
// first, or with an environment map, in one multitextured pass where the
// device's stages allow it and in two framebuffer-blended passes where they
// do not; bump maps in two framebuffer-blended passes (coordinates shifted
// towards the bump light), then their environment map in a third.  No pixel
// shaders are made.

#include <cstdint>

#include "render/core/pipeline.h"
#include "render/world/d3d8pipe.h"

// Made at the plugin's first engine open (after the world's pipelines),
// destroyed at the last close.  Create returns 1.
int GpMatFXPipelinesCreate();
int GpMatFXPipelinesDestroy();
GrPipeline* GpMatFXGetAtomicPipeline();
GrPipeline* GpMatFXGetSectorPipeline();

void GpMatFXD3D8RenderCallBack(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags);
