/*
 * Gives callers drawing calls that need no scene objects. Render-state and Im2D functions forward
 * to optional hooks in the engine's device block, while Im3D keeps its own data at an offset
 * inside the engine instance. An Im3D batch has a fixed order: GrIm3DTransform fills the shared
 * record and runs the transform pipeline, the render calls draw from that record as often as
 * wanted, and GrIm3DEnd clears it. A non-null vertices pointer in the record is what marks a batch
 * as active. The pipeline supplier has to be set before the module opens, because the open
 * callback asks it for the defaults.
 */
#include "render/core/immediate.h"

#include "render/core/engine.h"
#include "render/core/error.h"

// Module data of the Im3D module (engine plugin 0x40A).  Engine lifetime;
// the transform record is zeroed between batches.  Pipeline slots are kept
// in the order of primitive types 3, 5, 4, 1, 2, 6.
struct GrIm3DModule {
    // The current pipelines are the ones executed. The defaults are kept apart so that passing
    // null to a setter can bring them back.
    GrPipeline* currentTransform;
    GrPipeline* currentRender[6];
    GrPipeline* defaultTransform;
    GrPipeline* defaultRender[6];
    GrIm3DTransformRecord record;
};

namespace {

// Session lifetime (module open to close).
std::int32_t moduleOffset = -1;
// Module() tests this flag and not the offset, which keeps its last value after the module closes.
int moduleOpen = 0;
// Process lifetime: set by the driver before the engine starts.
GrIm3DPipelineSupplier supplier{};

// Slot of each primitive type 1..6 in the pipeline arrays.
constexpr std::int32_t kSlotOfType[7] = {-1, 3, 4, 0, 2, 1, 5};

// The address is worked out again on each call from the engine instance and the stored offset.
// Null means the module is closed, so callers check before touching the record.
GrIm3DModule* Module()
{
    if (!moduleOpen) {
        return nullptr;
    }
    return reinterpret_cast<GrIm3DModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

bool ValidType(std::int32_t primType) { return primType >= grPRIMTYPELINELIST && primType <= grPRIMTYPEPOINTLIST; }

// Shared end of both render calls. Null indices select a non-indexed draw. The batch must already
// be transformed, and the type is checked before it indexes kSlotOfType, whose entry 0 is -1.
int RenderRecord(GrIm3DModule* module, std::int32_t primType, const std::uint16_t* indices, std::uint32_t count)
{
    GrIm3DTransformRecord& record = module->record;
    if (!record.vertices) {
        GrErrorRecord(grERRORIM3DNOTRANSFORM);
        return 0;
    }
    // Only types outside the range are refused: strips and fans are drawn
    // indexed as well as lists.  A type without a pipeline cannot draw.
    GrPipeline* pipeline = ValidType(primType) ? module->currentRender[kSlotOfType[primType]] : nullptr;
    if (!pipeline) {
        GrErrorRecord(grERRORIM3DPRIMTYPE);
        return 0;
    }
    if (indices) {
        if (primType == grPRIMTYPELINELIST) {
            // Clearing the lowest bit drops an unpaired index: 7 becomes 6.
            count &= ~1u;
        } else if (primType == grPRIMTYPETRILIST) {
            // Drops an incomplete last triangle: 8 - 8 % 3 = 6. Strips and fans keep their count
            // because each index after the first two adds a triangle.
            count -= count % 3;
        }
    }
    // A non-indexed draw passes a count of 0 here; its vertex count stays in the enclosing
    // transform record.
    record.render = {pipeline, primType, indices, indices ? count : 0};
    const bool ok = GrPipelineExecute(pipeline, &record.render, 1) != nullptr;
    // Cleared on success and failure alike, so the caller's index pointer is not kept after the
    // call. The vertices stay, and the same batch can be drawn again with another type.
    record.render = GrIm3DRenderRecord{};
    return ok ? 1 : 0;
}

} // namespace

// ---- Render states ----------------------------------------------------------------

int GrRenderStateSet(std::int32_t state, void* value)
{
    // Setting needs a current camera, whereas GrRenderStateGet below asks for none.
    if (!grEngineInstance->curCamera) {
        GrErrorRecord(grERRORNOCAMERAUPDATE);
        return 0;
    }
    GrRenderStateSetFn fn = grEngineInstance->device.setRenderState;
    // A missing hook gives 0, the same result as a driver refusal. The Im2D functions below follow
    // the same pattern.
    return fn ? fn(state, value) : 0;
}

int GrRenderStateGet(std::int32_t state, void* value)
{
    GrRenderStateGetFn fn = grEngineInstance->device.getRenderState;
    return fn ? fn(state, value) : 0;
}

// ---- Im2D ---------------------------------------------------------------------------

float GrIm2DGetNearScreenZ() { return grEngineInstance->device.zBufferNear; }

float GrIm2DGetFarScreenZ() { return grEngineInstance->device.zBufferFar; }

// The Im2D calls pass their arguments on unchanged, so counts, indices and primitive types reach
// the driver exactly as the caller gave them.
int GrIm2DRenderLine(GrIm2DVertex* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2)
{
    GrIm2DRenderLineFn fn = grEngineInstance->device.im2DRenderLine;
    return fn ? fn(vertices, numVertices, vert1, vert2) : 0;
}

int GrIm2DRenderTriangle(GrIm2DVertex* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2,
                         std::int32_t vert3)
{
    GrIm2DRenderTriangleFn fn = grEngineInstance->device.im2DRenderTriangle;
    return fn ? fn(vertices, numVertices, vert1, vert2, vert3) : 0;
}

int GrIm2DRenderPrimitive(std::int32_t primType, GrIm2DVertex* vertices, std::int32_t numVertices)
{
    GrIm2DRenderPrimitiveFn fn = grEngineInstance->device.im2DRenderPrimitive;
    return fn ? fn(primType, vertices, numVertices) : 0;
}

int GrIm2DRenderIndexedPrimitive(std::int32_t primType, GrIm2DVertex* vertices, std::int32_t numVertices,
                                 std::uint16_t* indices, std::int32_t numIndices)
{
    GrIm2DRenderIndexedPrimitiveFn fn = grEngineInstance->device.im2DRenderIndexedPrimitive;
    return fn ? fn(primType, vertices, numVertices, indices, numIndices) : 0;
}

// ---- Im3D ----------------------------------------------------------------------------

GrIm3DVertex* GrIm3DTransform(GrIm3DVertex* vertices, std::uint32_t count, const GrMatrix* matrix, std::uint32_t flags)
{
    GrIm3DModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    // With 65536 vertices the highest index is 65535, the largest a 16-bit index can hold. This
    // refusal leaves an earlier batch in place, while the argument check below clears it.
    if (count > kGrIm3DMaxVertices) {
        GrErrorRecord(grERRORIM3DTOOMANYVERTICES);
        return nullptr;
    }
    if (!vertices || !module->currentTransform) {
        module->record = GrIm3DTransformRecord{};
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    GrIm3DTransformRecord& record = module->record;
    record = GrIm3DTransformRecord{};
    record.numVertices = count;
    // The record holds the caller's vertex and matrix pointers, not copies, so both must stay
    // valid until the batch ends.
    record.vertices = vertices;
    record.stride = sizeof(GrIm3DVertex);
    record.flags = flags | grIM3D_VERTEXXYZ | grIM3D_VERTEXRGBA;
    record.matrix = matrix;
    if (!GrPipelineExecute(module->currentTransform, &record, 1)) {
        // Without this reset the vertices pointer would still mark a batch as active, and a later
        // render call would draw it.
        record = GrIm3DTransformRecord{};
        return nullptr;
    }
    return vertices;
}

int GrIm3DEnd()
{
    GrIm3DModule* module = Module();
    // A second call in a row finds no vertices and returns 0 without recording an error.
    if (!module || !module->record.vertices) {
        return 0;
    }
    module->record = GrIm3DTransformRecord{};
    return 1;
}

int GrIm3DRenderIndexedPrimitive(std::int32_t primType, const std::uint16_t* indices, std::uint32_t numIndices)
{
    GrIm3DModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    // Refused here because RenderRecord would take null indices as a request for a non-indexed
    // draw.
    if (!indices) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    return RenderRecord(module, primType, indices, numIndices);
}

int GrIm3DRenderPrimitive(std::int32_t primType)
{
    GrIm3DModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    return RenderRecord(module, primType, nullptr, module->record.numVertices);
}

GrPipeline* GrIm3DSetTransformPipeline(GrPipeline* pipeline)
{
    GrIm3DModule* module = Module();
    if (!module) {
        return nullptr;
    }
    module->currentTransform = pipeline ? pipeline : module->defaultTransform;
    return module->currentTransform;
}

// Only the slot of the given type changes. The result can be null when neither the argument nor
// the default exists; for instance, the supplier fills five slots, which leaves type 6 (slot 5)
// without a default from it.
GrPipeline* GrIm3DSetRenderPipeline(GrPipeline* pipeline, std::int32_t primType)
{
    GrIm3DModule* module = Module();
    if (!module) {
        return nullptr;
    }
    if (!ValidType(primType)) {
        GrErrorRecord(grERRORIM3DPRIMTYPE);
        return nullptr;
    }
    const std::int32_t slot = kSlotOfType[primType];
    module->currentRender[slot] = pipeline ? pipeline : module->defaultRender[slot];
    return module->currentRender[slot];
}

GrPipeline* GrIm3DGetTransformPipeline()
{
    GrIm3DModule* module = Module();
    return module ? module->currentTransform : nullptr;
}

GrPipeline* GrIm3DGetRenderPipeline(std::int32_t primType)
{
    GrIm3DModule* module = Module();
    return module && ValidType(primType) ? module->currentRender[kSlotOfType[primType]] : nullptr;
}

void GrIm3DSetPipelineSupplier(const GrIm3DPipelineSupplier* newSupplier)
{
    supplier = newSupplier ? *newSupplier : GrIm3DPipelineSupplier{};
}

std::int32_t GrIm3DModuleDataSize() { return static_cast<std::int32_t>(sizeof(GrIm3DModule)); }

void* GrIm3DModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<GrIm3DModule*>(static_cast<std::uint8_t*>(instance) + offset);
    *module = GrIm3DModule{};
    moduleOffset = offset;
    moduleOpen = 1;
    // Both open hooks are needed. With either one absent the module still opens, but its default
    // pipelines stay null.
    if (!supplier.openTransform || !supplier.openRender) {
        return instance;
    }
    // If openTransform fails, openRender is not run, yet both close hooks are called below. A
    // supplier's closes must therefore accept slots that were never filled, which are null at this
    // point.
    if (!supplier.openTransform(&module->defaultTransform) || !supplier.openRender(module->defaultRender)) {
        if (supplier.closeRender) {
            supplier.closeRender(module->defaultRender);
        }
        if (supplier.closeTransform) {
            supplier.closeTransform(&module->defaultTransform);
        }
        *module = GrIm3DModule{};
        moduleOpen = 0;
        return nullptr;
    }
    return instance;
}

void* GrIm3DModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<GrIm3DModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Taken down in the reverse of the opening order, before the slots holding the pipelines are
    // zeroed.
    if (supplier.closeRender) {
        supplier.closeRender(module->defaultRender);
    }
    if (supplier.closeTransform) {
        supplier.closeTransform(&module->defaultTransform);
    }
    *module = GrIm3DModule{};
    moduleOpen = 0;
    return instance;
}
