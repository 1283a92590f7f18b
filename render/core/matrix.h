#pragma once
// Linear algebra of the rendering library: 2- and 3-vectors with square roots
// taken from lookup tables, the 4x4 affine matrix with its optimisation flags,
// replaceable multiply and transform hooks, and axis-aligned bounding boxes.
//
// Convention: points are row vectors.  A matrix maps p to
//   p.x * right + p.y * up + p.z * at + pos.

#include <cstdint>

struct GrV2d {
    float x, y;
};

struct GrV3d {
    float x, y, z;
};

// What the flags word of a matrix knows about it.  A flag is only a promise
// the code may rely on; a clear flag says nothing.
enum : std::uint32_t {
    grMATRIXNORMAL = 0x1,     // right, up and at have unit length
    grMATRIXORTHOGONAL = 0x2, // right, up and at are mutually perpendicular
    grMATRIXORTHONORMAL = 0x3,
    grMATRIXIDENTITY = 0x20000,
    grMATRIXINTERNALFLAGS = 0x20003,
};

// 64 bytes: four rows of four 32-bit words, the flags word in the first row's
// fourth slot.
struct GrMatrix {
    GrV3d right;
    std::uint32_t flags;
    GrV3d up;
    std::uint32_t pad1;
    GrV3d at;
    std::uint32_t pad2;
    GrV3d pos;
    std::uint32_t pad3;
};
static_assert(sizeof(GrMatrix) == 64);

// How a new transform is combined with the matrix it is applied to.
enum GrOpCombineType : std::int32_t {
    grCOMBINEREPLACE = 0,    // the matrix becomes the new transform
    grCOMBINEPRECONCAT = 1,  // the new transform is applied before the matrix
    grCOMBINEPOSTCONCAT = 2, // the new transform is applied after the matrix
};

// Largest squared errors GrMatrixOptimize accepts for each flag.
struct GrMatrixTolerance {
    float normal;
    float orthogonal;
    float identity;
};

struct GrLine {
    GrV3d start;
    GrV3d end;
};

struct GrSphere {
    GrV3d center;
    float radius;
};

struct GrBBox {
    GrV3d sup; // component-wise maxima
    GrV3d inf; // component-wise minima
};

// Computes out = a then b on the 4x4 contents only; the caller owns the flags.
// out never aliases a or b when called by this module.
using GrMatrixMultiplyFunction = void (*)(GrMatrix* out, const GrMatrix* a, const GrMatrix* b);
// Transforms `count` vectors of `in` into `out` (which may equal `in`); returns out.
using GrV3dTransformFunction = GrV3d* (*)(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix);

// ---- Matrices ----------------------------------------------------------------

// A new identity matrix (flags grMATRIXIDENTITY | grMATRIXORTHONORMAL) from the
// matrix free list, or null when out of memory.  Destroy returns 1.
GrMatrix* GrMatrixCreate();
int GrMatrixDestroy(GrMatrix* matrix);

// out maps p to b(a(p)).  out may be a or b.  An identity-flagged operand is
// skipped while identity short cuts are enabled.  Returns out.
GrMatrix* GrMatrixMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b);

// out = inverse of in (out may be in).  Returns out, or null with
// 0x80000016 pending when the 3x3 part is singular; out is then unchanged.
GrMatrix* GrMatrixInvert(GrMatrix* out, const GrMatrix* in);

// Rotation by `angle` degrees about `axis` (any non-zero length).  Returns the
// matrix, or null for a bad combine type (0x80000003 pending) or a zero axis
// (0x80000016 pending).
GrMatrix* GrMatrixRotate(GrMatrix* matrix, const GrV3d* axis, float angle, GrOpCombineType combine);
// Worker of GrMatrixRotate: `unitAxis` of length 1, oneMinusCos = 1 - cos(angle),
// sinAngle = sin(angle).
GrMatrix* GrMatrixRotateUnitAxis(GrMatrix* matrix, const GrV3d* unitAxis, float oneMinusCos, float sinAngle,
                                 GrOpCombineType combine);
GrMatrix* GrMatrixScale(GrMatrix* matrix, const GrV3d* scale, GrOpCombineType combine);
GrMatrix* GrMatrixTranslate(GrMatrix* matrix, const GrV3d* translation, GrOpCombineType combine);

// Sets or clears the normal, orthogonal and identity flags by measuring the
// matrix against `tolerance` (null: the module's, 0.01 each).  Other flag bits
// stay.  Returns the matrix.
GrMatrix* GrMatrixOptimize(GrMatrix* matrix, const GrMatrixTolerance* tolerance);
// Forgets what the flags knew; call after writing a matrix's vectors directly.
GrMatrix* GrMatrixUpdate(GrMatrix* matrix);

// Installs the 3x3-and-position product used by multiply and rotate; null
// restores the default.  Returns 1.
int GrMatrixSetMultiplyFunction(GrMatrixMultiplyFunction function);

// ---- Vectors -----------------------------------------------------------------

// Installs the point and vector transform hooks; null restores a default.
int GrV3dSetTransformFunctions(GrV3dTransformFunction points, GrV3dTransformFunction vectors);
// out[i] = in[i] transformed by the whole matrix (points) or by its 3x3 part
// only (vectors).  out may equal in.  Return out.
GrV3d* GrV3dTransformPoints(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix);
GrV3d* GrV3dTransformVectors(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix);

// Table square root and reciprocal square root of a non-negative float, good
// to about 1 part in 4000; 0 gives 0.  Valid while the engine is started.
float GrSqrt(float x);
float GrInvSqrt(float x);

// out = in scaled to unit length; returns the length.  A zero vector gives
// (0, 0, 0), returns 0 and leaves error 25 pending.  out may equal in.
float GrV3dNormalize(GrV3d* out, const GrV3d* in);
float GrV3dLength(const GrV3d* v);
float GrV2dLength(const GrV2d* v);

// ---- Bounding boxes ----------------------------------------------------------

// The smallest box holding `count` points; null (box untouched) when count < 1.
GrBBox* GrBBoxCalculate(GrBBox* box, const GrV3d* points, std::int32_t count);
GrBBox* GrBBoxInitialize(GrBBox* box, const GrV3d* point);
GrBBox* GrBBoxAddPoint(GrBBox* box, const GrV3d* point);

// ---- Engine plugins ----------------------------------------------------------
// The vector module (0x401) keeps the square-root tables and transform hooks,
// the matrix module (0x402) the matrix free list, short-cut mask, multiply
// hook and default tolerances.  The engine registers both with these data
// sizes and calls the open callback at start and close at stop; each takes
// (engine instance, data offset, data size) and returns the instance, or
// null when the module cannot open.

inline constexpr std::int32_t grVECTORMODULEID = 0x401;
inline constexpr std::int32_t grMATRIXMODULEID = 0x402;
std::int32_t GrVectorModuleDataSize();
std::int32_t GrMatrixModuleDataSize();
void* GrVectorModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrVectorModuleClose(void* instance, std::int32_t offset, std::int32_t size);
void* GrMatrixModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrMatrixModuleClose(void* instance, std::int32_t offset, std::int32_t size);
