#pragma once
// The Direct3D 8 world pipelines: world sectors and atomics are drawn by
// executing a pipeline of one node each.  This part holds the current
// default pipelines; a null default falls back to the library's own.

#include "render/core/pipeline.h"

// The pipeline atomics without one of their own run (null restores the
// library's own).
void GpAtomicSetDefaultPipeline(GrPipeline* pipeline);
GrPipeline* GpAtomicGetDefaultPipeline();
// The pipeline sectors run when neither they nor the current world name one.
void GpWorldSetDefaultSectorPipeline(GrPipeline* pipeline);
GrPipeline* GpWorldGetDefaultSectorPipeline();
