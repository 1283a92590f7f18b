#pragma once
// Drawing without a world: render-state set and get, Im2D screen-space
// primitives that go straight to the driver's hooks in the device block, and
// Im3D, which transforms an application's vertex array once through a
// transform pipeline and renders it, indexed or not, through a render
// pipeline chosen by primitive type.

#include <cstdint>

#include "render/core/matrix.h"
#include "render/core/pipeline.h"

// Primitive types of both immediate modes.
enum GrPrimitiveType : std::int32_t {
    grPRIMTYPENAPRIMTYPE = 0,
    grPRIMTYPELINELIST = 1,
    grPRIMTYPEPOLYLINE = 2,
    grPRIMTYPETRILIST = 3,
    grPRIMTYPETRISTRIP = 4,
    grPRIMTYPETRIFAN = 5,
    grPRIMTYPEPOINTLIST = 6,
};

// A screen-space vertex, 28 bytes: pixel x and y, depth z in [near, far]
// screen Z, reciprocal of the homogeneous w, colour 0xAARRGGBB, texture u, v.
struct GrIm2DVertex {
    float x;
    float y;
    float z;
    float recipZ;
    std::uint32_t color;
    float u;
    float v;
};
static_assert(sizeof(GrIm2DVertex) == 28);

// A world-space vertex, 36 bytes: position, normal, colour 0xAARRGGBB, u, v.
struct GrIm3DVertex {
    GrV3d objVertex;
    GrV3d objNormal;
    std::uint32_t color;
    float u;
    float v;
};
static_assert(sizeof(GrIm3DVertex) == 36);

// GrIm3DTransform flags.
enum : std::uint32_t {
    grIM3D_VERTEXUV = 0x1,    // vertices carry texture coordinates
    grIM3D_ALLOPAQUE = 0x2,   // every vertex colour is opaque
    grIM3D_NOCLIP = 0x4,      // the vertices need no clipping
    grIM3D_VERTEXXYZ = 0x8,   // always added
    grIM3D_VERTEXRGBA = 0x10, // always added
};

inline constexpr std::uint32_t kGrIm3DMaxVertices = 65536;

// What the render pipeline draws: the primitive and the optional indices.
struct GrIm3DRenderRecord {
    GrPipeline* pipeline;
    std::int32_t primType;
    const std::uint16_t* indices;
    std::uint32_t numIndices;
};

// The batch between GrIm3DTransform and GrIm3DEnd: the transform pipeline
// runs on this record and hands it to the render nodes.  Zeroed between
// uses.
struct GrIm3DTransformRecord {
    std::uint32_t numVertices;
    GrIm3DVertex* vertices;
    std::uint32_t stride;
    std::uint32_t flags;    // grIM3D_*
    const GrMatrix* matrix; // object to world; null is the identity
    GrIm3DRenderRecord render;
};

// ---- Render states ------------------------------------------------------------

// The library's render states: the numbers GrRenderStateSet and Get take.
enum GrRenderState : std::int32_t {
    grRENDERSTATETEXTURERASTER = 1, // value: the raster, or null for none
    grRENDERSTATETEXTUREADDRESS = 2,
    grRENDERSTATETEXTUREADDRESSU = 3,
    grRENDERSTATETEXTUREADDRESSV = 4,
    grRENDERSTATETEXTUREPERSPECTIVE = 5,
    grRENDERSTATEZTESTENABLE = 6,
    grRENDERSTATESHADEMODE = 7,
    grRENDERSTATEZWRITEENABLE = 8,
    grRENDERSTATETEXTUREFILTER = 9, // value: a grFILTER* mode
    grRENDERSTATESRCBLEND = 10,     // value: a GrBlendFunction
    grRENDERSTATEDESTBLEND = 11,
    grRENDERSTATEVERTEXALPHAENABLE = 12,
    grRENDERSTATEBORDERCOLOR = 13,
    grRENDERSTATEFOGENABLE = 14,
    grRENDERSTATEFOGCOLOR = 15,
    grRENDERSTATEFOGTYPE = 16,
    grRENDERSTATEFOGDENSITY = 17, // value: pointer to a float
    grRENDERSTATECULLMODE = 20,   // value: a GrCullMode
    grRENDERSTATESTENCILENABLE = 21,
    grRENDERSTATESTENCILFAIL = 22,
    grRENDERSTATESTENCILZFAIL = 23,
    grRENDERSTATESTENCILPASS = 24,
    grRENDERSTATESTENCILFUNCTION = 25,
    grRENDERSTATESTENCILFUNCTIONREF = 26,
    grRENDERSTATESTENCILFUNCTIONMASK = 27,
    grRENDERSTATESTENCILFUNCTIONWRITEMASK = 28,
};

// Blend factors of the source and destination blend states.
enum GrBlendFunction : std::int32_t {
    grBLENDZERO = 1,
    grBLENDONE = 2,
    grBLENDSRCCOLOR = 3,
    grBLENDINVSRCCOLOR = 4,
    grBLENDSRCALPHA = 5,
    grBLENDINVSRCALPHA = 6,
    grBLENDDESTALPHA = 7,
    grBLENDINVDESTALPHA = 8,
    grBLENDDESTCOLOR = 9,
    grBLENDINVDESTCOLOR = 10,
    grBLENDSRCALPHASAT = 11,
};

// Cull modes: back faces are the ones wound clockwise on screen.
enum GrCullMode : std::int32_t {
    grCULLMODECULLNONE = 1,
    grCULLMODECULLBACK = 2,
    grCULLMODECULLFRONT = 3,
};

// Forward to the driver's hooks.  Set needs a camera in its update (else error
// 16 and 0).  The value word carries an integer or a pointer.
int GrRenderStateSet(std::int32_t state, void* value);
int GrRenderStateGet(std::int32_t state, void* value);

// ---- Im2D -----------------------------------------------------------------------

float GrIm2DGetNearScreenZ();
float GrIm2DGetFarScreenZ();
// Each returns non-zero when the driver drew; 0 when it could not (or has no
// hook).  Vertices are GrIm2DVertex records.
int GrIm2DRenderLine(GrIm2DVertex* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2);
int GrIm2DRenderTriangle(GrIm2DVertex* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2,
                         std::int32_t vert3);
int GrIm2DRenderPrimitive(std::int32_t primType, GrIm2DVertex* vertices, std::int32_t numVertices);
int GrIm2DRenderIndexedPrimitive(std::int32_t primType, GrIm2DVertex* vertices, std::int32_t numVertices,
                                 std::uint16_t* indices, std::int32_t numIndices);

// ---- Im3D -----------------------------------------------------------------------

// Takes `count` vertices (at most 65536, else error 50) for rendering and runs
// the transform pipeline on them.  Returns the vertices, or null.
GrIm3DVertex* GrIm3DTransform(GrIm3DVertex* vertices, std::uint32_t count, const GrMatrix* matrix, std::uint32_t flags);
// Ends the batch: 1, or 0 when nothing was transformed.
int GrIm3DEnd();
// Renders the transformed batch.  Errors: 35 nothing transformed, 37 a
// primitive type outside 1..6 or one without a pipeline.  A line list's index
// count is rounded down to even, a triangle list's to a multiple of 3.
int GrIm3DRenderIndexedPrimitive(std::int32_t primType, const std::uint16_t* indices, std::uint32_t numIndices);
int GrIm3DRenderPrimitive(std::int32_t primType);

// Null restores the default.  Transform returns the pipeline now current;
// render returns the pipeline set (0 with error 37 for a type outside 1..6).
GrPipeline* GrIm3DSetTransformPipeline(GrPipeline* pipeline);
GrPipeline* GrIm3DSetRenderPipeline(GrPipeline* pipeline, std::int32_t primType);
GrPipeline* GrIm3DGetTransformPipeline();
GrPipeline* GrIm3DGetRenderPipeline(std::int32_t primType);

// The driver that builds the default pipelines.  openTransform stores the
// transform pipeline it builds in *transform; openRender stores its render
// pipeline in the five slots (primitive types 3, 5, 4, 1, 2).  Each open
// returns 1 or 0; the closes take down what the opens built.  Without a
// supplier the module opens with no default pipelines and Im3D renders are
// refused.
struct GrIm3DPipelineSupplier {
    int (*openTransform)(GrPipeline** transform);
    void (*closeTransform)(GrPipeline** transform);
    int (*openRender)(GrPipeline** renderSlots);
    void (*closeRender)(GrPipeline** renderSlots);
};
// The table is copied; null removes the supplier.  Takes effect at the next
// module open.
void GrIm3DSetPipelineSupplier(const GrIm3DPipelineSupplier* supplier);

// Engine-plugin callbacks of the Im3D module (0x40A).
std::int32_t GrIm3DModuleDataSize();
void* GrIm3DModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrIm3DModuleClose(void* instance, std::int32_t offset, std::int32_t size);
