#pragma once
// Drawing skinned atomics on the Direct3D 8 driver: one pipeline of one
// node, "nodeD3D8SkinAtomicAllInOne.csl".  The node keeps the atomic's
// index buffers, texture coordinates and colours in instance data, and at
// each draw works out the bone matrices from the hierarchy, blends positions
// and normals on the processor into the vertex buffer and draws through the
// world pipelines' render callback.

#include <cstdint>

#include "render/core/pipeline.h"
#include "render/core/resources.h"

// The pipeline (plugin 0x116, plugin data 1), or null.  Reads whether the
// device transforms and lights in hardware: such devices get the blended
// vertices in the driver's shared dynamic buffer, others in a range of the
// vertex buffer manager kept with the instance data.
GrPipeline* GpSkinPipelineCreate();

// The bone-matrix cache (256 matrices, 16-byte aligned): made and cleared,
// and freed.  Create returns 1, or 0 when memory runs out.
int GpSkinD3D8MatrixCacheCreate();
void GpSkinD3D8MatrixCacheDestroy();

// The node body, run with the atomic as the pipeline's data.  Returns 1, 0
// when instance data cannot be made.
int GpSkinD3D8AtomicAllInOneNode(GrPipelineNode* self, const GrPipelineNodeParam* params);
// The instance data's destroy callback: index buffers released, vertex
// buffer range given back.
void GpSkinD3D8InstanceDestroy(GrResEntry* entry);
