#include "render/world/d3d8pipe.h"

namespace {

// Engine lifetime: the current defaults and the library's own pipelines.
struct DefaultPipelines {
    GrPipeline* atomic;
    GrPipeline* sector;
    GrPipeline* ownAtomic;
    GrPipeline* ownSector;
};
DefaultPipelines gDefaults{};

} // namespace

void GpAtomicSetDefaultPipeline(GrPipeline* pipeline)
{
    gDefaults.atomic = pipeline ? pipeline : gDefaults.ownAtomic;
}

GrPipeline* GpAtomicGetDefaultPipeline()
{
    return gDefaults.atomic;
}

void GpWorldSetDefaultSectorPipeline(GrPipeline* pipeline)
{
    gDefaults.sector = pipeline ? pipeline : gDefaults.ownSector;
}

GrPipeline* GpWorldGetDefaultSectorPipeline()
{
    return gDefaults.sector;
}
