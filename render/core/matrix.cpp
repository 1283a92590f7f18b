/*
 * Supplies the vector, matrix and bounding-box arithmetic, with table-driven square roots and
 * replaceable transform and multiply functions. Two engine plugins hold the state: one owns the
 * root tables and point transforms, the other the matrix free list, multiply function and
 * tolerances. Their open callbacks must succeed before functions that read gVector or gMatrix are
 * called. Matrix flags record known properties such as identity and orthonormality; multiplication
 * and inversion trust them to take short cuts, so each operation that changes a matrix must also
 * keep its flags truthful.
 */
#include "render/core/matrix.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/freelist.h"

namespace {

// 2048 mantissa buckets for each of the two exponent parities.
constexpr std::int32_t kSqrtTableEntries = 4096;
constexpr std::uint32_t kMatricesPerBlock = 256;
constexpr float kDegreesToRadians = 0.017453292f;

constexpr std::int32_t kErrorNormalizeZero = 25;
// These codes have the top bit set and do not fit a signed literal, hence the cast from unsigned.
constexpr std::int32_t kErrorInvalidCombine = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kErrorOutOfMemory = static_cast<std::int32_t>(0x80000013u);
constexpr std::int32_t kErrorBadArgument = static_cast<std::int32_t>(0x80000016u);

struct VectorModule {
    // Entries are float bit patterns held as integers, because the lookup completes the exponent
    // by integer addition.
    std::uint32_t* sqrtTable;
    std::uint32_t* invSqrtTable;
    GrV3dTransformFunction transformPoints;
    GrV3dTransformFunction transformVectors;
};

struct MatrixModule {
    GrFreeList* freeList;
    std::uint32_t shortCutMask; // grMATRIXIDENTITY: identity operands are skipped
    GrMatrixMultiplyFunction multiply;
    GrMatrixTolerance tolerance;
};

// Module data lives in the started engine at the offsets handed to the open
// callbacks; the pointers are kept from open to close.
VectorModule* gVector = nullptr;
MatrixModule* gMatrix = nullptr;

void recordError(std::int32_t code)
{
    GrError error{1, code};
    GrErrorSet(&error);
}

float dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GrV3d add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d scale(const GrV3d& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// v transformed by the 3x3 part of m.
GrV3d rotateBy(const GrV3d& v, const GrMatrix& m)
{
    // Vectors are rows: the result is v.x * right + v.y * up + v.z * at. So (1, 0, 0) maps to the
    // right row itself.
    return add(add(scale(m.right, v.x), scale(m.up, v.y)), scale(m.at, v.z));
}

void setIdentity(GrMatrix* m)
{
    std::memset(m, 0, sizeof(*m));
    m->right.x = m->up.y = m->at.z = 1.0f;
    // The flags must be set along with the values, since the short cuts look at flags and never at
    // the elements.
    m->flags = grMATRIXIDENTITY | grMATRIXORTHONORMAL;
}

// With row vectors the product applies a first and then b, so a's position is turned by b before
// b's position is added. Rows of out are written while a and b are still being read, so out must
// be a different matrix; callers pass a local. Flags are left to the caller.
void defaultMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b)
{
    out->right = rotateBy(a->right, *b);
    out->up = rotateBy(a->up, *b);
    out->at = rotateBy(a->at, *b);
    out->pos = add(rotateBy(a->pos, *b), b->pos);
}

GrV3d* defaultTransformPoints(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* m)
{
    for (std::int32_t i = 0; i < count; ++i) {
        // The sum is complete before it is stored, so in and out may be the same array.
        out[i] = add(rotateBy(in[i], *m), m->pos);
    }
    return out;
}

GrV3d* defaultTransformVectors(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* m)
{
    for (std::int32_t i = 0; i < count; ++i) {
        out[i] = rotateBy(in[i], *m);
    }
    return out;
}

// The tables hold, per 11-bit mantissa bucket and exponent parity, the result's
// bit pattern minus the exponent part that the lookup adds back.  Walking
// 1.0 <= x < 4.0 in steps of 0x1000 visits every index once: [1, 2) lands in
// entries 2048..4095, [2, 4) in entries 0..2047.
void buildSqrtTables(std::uint32_t* sqrtTable, std::uint32_t* invSqrtTable)
{
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    for (std::uint32_t k = 0; k < kSqrtTableEntries; ++k) {
        // One step of 0x1000 is 1/2048 of an octave. At k = 2048 the pattern has advanced by
        // 0x800000, one whole exponent step, and x is 2.0.
        const std::uint32_t bits = one + k * 0x1000u;
        // Bits 12 to 22 are the top mantissa bits and bit 23 is the lowest exponent bit, which
        // tells the two octaves apart.
        const std::uint32_t index = (bits >> 12) & 0xFFFu;
        const double x = std::bit_cast<float>(bits);
        const std::uint32_t root = std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(x)));
        const std::uint32_t invRoot = std::bit_cast<std::uint32_t>(static_cast<float>(1.0 / std::sqrt(x)));
        const bool lowOctave = k < 2048; // x in [1, 2)
        // The amount subtracted is what the lookup's masked shift yields for the same octave. For
        // x = 1 the root pattern 0x3F800000 is stored as 0x1FC00000, and GrSqrt adds 0x1FC00000
        // back to reach 1.0. For the reciprocal the two constants swap, because the exponent is
        // complemented.
        sqrtTable[index] = root - (lowOctave ? 0x1FC00000u : 0x20000000u);
        invSqrtTable[index] = invRoot - (lowOctave ? 0x20000000u : 0x1FC00000u);
    }
}

// True when the matrix is the identity as far as the short cuts may assume.
bool skipsAsIdentity(const GrMatrix* m) { return (m->flags & gMatrix->shortCutMask & grMATRIXIDENTITY) != 0; }

} // namespace

// ---- Square roots and vectors ------------------------------------------------

// The exponent is halved by shifting the rounded pattern right by one: its bits
// 23-30 land on 22-29, which is the result's exponent when the table entry
// supplies the parity correction.  The reciprocal negates the exponent by
// complementing it first.
float GrSqrt(float x)
{
    // Zero has no exponent to halve, so the table would give a non-zero result.
    if (x == 0.0f) {
        return 0.0f;
    }
    // Adding half a bucket (0x800 of 0x1000) rounds to the nearest table entry. A carry into the
    // exponent does no harm, since the index and the exponent are both taken from the rounded
    // pattern.
    const std::uint32_t rounded = std::bit_cast<std::uint32_t>(x) + 2048u;
    const std::uint32_t index = (rounded >> 12) & 0xFFFu;
    // For x = 4 the pattern 0x40800000 selects entry 2048, holding 0x1FC00000. The shifted
    // exponent is 0x20400000, and the sum 0x40000000 is 2.0. The mask drops the sign bit, so a
    // negative input gives the root of its magnitude.
    return std::bit_cast<float>(gVector->sqrtTable[index] + ((rounded >> 1) & 0x3FC00000u));
}

float GrInvSqrt(float x)
{
    // Returns 0 rather than infinity, which GrV3dNormalize and GrMatrixRotate rely on for
    // zero-length vectors.
    if (x == 0.0f) {
        return 0.0f;
    }
    const std::uint32_t rounded = std::bit_cast<std::uint32_t>(x) + 2048u;
    const std::uint32_t index = (rounded >> 12) & 0xFFFu;
    // For x = 4 the table entry and the masked complement are both 0x1F800000; their sum
    // 0x3F000000 is 0.5.
    return std::bit_cast<float>(gVector->invSqrtTable[index] + ((~rounded >> 1) & 0x3FC00000u));
}

// Returns the length before normalizing, to table precision. A zero vector gives a zero vector in
// out, a recorded error and a length of 0. The squared length is taken before out is written, so
// out may be in.
float GrV3dNormalize(GrV3d* out, const GrV3d* in)
{
    const float squared = dot(*in, *in);
    const float length = GrSqrt(squared);
    *out = scale(*in, GrInvSqrt(squared));
    if (!(length > 0.0f)) {
        recordError(kErrorNormalizeZero);
    }
    return length;
}

float GrV3dLength(const GrV3d* v) { return GrSqrt(dot(*v, *v)); }

float GrV2dLength(const GrV2d* v) { return GrSqrt(v->x * v->x + v->y * v->y); }

// Each function is replaced on its own, and null restores that one's default. Passing one null and
// one function therefore resets the first and replaces the second.
int GrV3dSetTransformFunctions(GrV3dTransformFunction points, GrV3dTransformFunction vectors)
{
    gVector->transformPoints = points ? points : defaultTransformPoints;
    gVector->transformVectors = vectors ? vectors : defaultTransformVectors;
    return 1;
}

GrV3d* GrV3dTransformPoints(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix)
{
    return gVector->transformPoints(out, in, count, matrix);
}

GrV3d* GrV3dTransformVectors(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix)
{
    return gVector->transformVectors(out, in, count, matrix);
}

// ---- Matrices ----------------------------------------------------------------

GrMatrix* GrMatrixCreate()
{
    // Matrices come from the module's free list and have to go back through GrMatrixDestroy while
    // the module is still open.
    auto* matrix = static_cast<GrMatrix*>(GrFreeListAlloc(gMatrix->freeList));
    if (!matrix) {
        recordError(kErrorOutOfMemory);
        return nullptr;
    }
    setIdentity(matrix);
    return matrix;
}

int GrMatrixDestroy(GrMatrix* matrix)
{
    GrFreeListFree(gMatrix->freeList, matrix);
    return 1;
}

// Applies a first, then b. An operand flagged as identity turns the call into a copy of the other
// one, flags included, without reading the flagged matrix's elements.
GrMatrix* GrMatrixMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b)
{
    if (skipsAsIdentity(a)) {
        *out = *b;
        return out;
    }
    if (skipsAsIdentity(b)) {
        *out = *a;
        return out;
    }
    // The product is built in a local so that out may be a or b, and zeroed so that a replacement
    // multiply function starts from known contents.
    GrMatrix product;
    std::memset(&product, 0, sizeof(product));
    gMatrix->multiply(&product, a, b);
    // A property is kept only if both operands have it: the product of two orthonormal matrices is
    // orthonormal, but one scaled operand removes that.
    product.flags = a->flags & b->flags;
    *out = product;
    return out;
}

// Three paths chosen by flags: copy for identity, transpose for orthonormal, full inverse
// otherwise. A failed inverse returns null and leaves out as it was.
GrMatrix* GrMatrixInvert(GrMatrix* out, const GrMatrix* in)
{
    if (skipsAsIdentity(in)) {
        *out = *in;
        return out;
    }
    GrMatrix inverse;
    std::memset(&inverse, 0, sizeof(inverse));
    if ((in->flags & grMATRIXORTHONORMAL) == grMATRIXORTHONORMAL) {
        // The inverse of a rotation is its transpose.
        inverse.right = {in->right.x, in->up.x, in->at.x};
        inverse.up = {in->right.y, in->up.y, in->at.y};
        inverse.at = {in->right.z, in->up.z, in->at.z};
        // Undoing the translation means turning the negated position by the transpose, which comes
        // down to one dot product with each original row.
        inverse.pos = {-dot(in->pos, in->right), -dot(in->pos, in->up), -dot(in->pos, in->at)};
        inverse.flags = grMATRIXORTHONORMAL;
    } else {
        // Adjugate over determinant.  A singular 3x3 part has no inverse: the
        // cofactor matrix alone would be a silently wrong answer.
        const GrV3d& r = in->right;
        const GrV3d& u = in->up;
        const GrV3d& a = in->at;
        // The cross product of up and at. Its dot product with right is the determinant, and its
        // components become the first column of the inverse.
        const GrV3d c0 = {u.y * a.z - u.z * a.y, u.z * a.x - u.x * a.z, u.x * a.y - u.y * a.x};
        const float determinant = r.x * c0.x + r.y * c0.y + r.z * c0.z;
        if (determinant == 0.0f) {
            recordError(kErrorBadArgument);
            return nullptr;
        }
        const float s = 1.0f / determinant;
        inverse.right = {c0.x * s, (a.y * r.z - a.z * r.y) * s, (r.y * u.z - r.z * u.y) * s};
        inverse.up = {c0.y * s, (a.z * r.x - a.x * r.z) * s, (r.z * u.x - r.x * u.z) * s};
        inverse.at = {c0.z * s, (a.x * r.y - a.y * r.x) * s, (r.x * u.y - r.y * u.x) * s};
        // Uses the 3x3 part just computed, so it must follow the three rows above.
        inverse.pos = scale(rotateBy(in->pos, inverse), -1.0f);
        inverse.flags = 0;
    }
    *out = inverse;
    return out;
}

GrMatrix* GrMatrixRotateUnitAxis(GrMatrix* matrix, const GrV3d* unitAxis, float oneMinusCos, float sinAngle,
                                 GrOpCombineType combine)
{
    // Checked before anything is written, so an unknown combine leaves the matrix unchanged.
    if (combine != grCOMBINEREPLACE && combine != grCOMBINEPRECONCAT && combine != grCOMBINEPOSTCONCAT) {
        recordError(kErrorInvalidCombine);
        return nullptr;
    }
    // Rodrigues' rotation formula in row form; the axis must have unit length or the result is not
    // a rotation. A quarter turn about z (t = 1, s = 1) gives right = (0, 1, 0) and up = (-1, 0,
    // 0), so x turns towards y.
    const float x = unitAxis->x, y = unitAxis->y, z = unitAxis->z;
    const float t = oneMinusCos, s = sinAngle;
    GrMatrix rotation;
    std::memset(&rotation, 0, sizeof(rotation));
    rotation.right = {1.0f - (1.0f - x * x) * t, z * s + x * y * t, x * z * t - y * s};
    rotation.up = {x * y * t - z * s, 1.0f - (1.0f - y * y) * t, x * s + y * z * t};
    rotation.at = {y * s + x * z * t, y * z * t - x * s, 1.0f - (1.0f - z * z) * t};
    rotation.flags = grMATRIXORTHONORMAL;

    // Combining with an identity in either order is just the rotation, so the multiplication is
    // skipped.
    if (combine == grCOMBINEREPLACE || (matrix->flags & grMATRIXIDENTITY)) {
        *matrix = rotation;
        return matrix;
    }
    GrMatrix product;
    std::memset(&product, 0, sizeof(product));
    // Preconcat puts the rotation before the existing transform, postconcat after it.
    if (combine == grCOMBINEPRECONCAT) {
        gMatrix->multiply(&product, &rotation, matrix);
    } else {
        gMatrix->multiply(&product, matrix, &rotation);
    }
    // The rotation is orthonormal, so the matrix keeps its other properties. Only the identity no
    // longer holds.
    product.flags = matrix->flags & ~grMATRIXIDENTITY;
    *matrix = product;
    return matrix;
}

// Takes the angle in degrees and an axis of any non-zero length. A zero axis is detected by
// GrInvSqrt returning 0, and the matrix is then left unchanged.
GrMatrix* GrMatrixRotate(GrMatrix* matrix, const GrV3d* axis, float angle, GrOpCombineType combine)
{
    const float inverseLength = GrInvSqrt(dot(*axis, *axis));
    if (!(inverseLength > 0.0f)) {
        recordError(kErrorBadArgument);
        return nullptr;
    }
    const GrV3d unitAxis = scale(*axis, inverseLength);
    const float radians = angle * kDegreesToRadians;
    return GrMatrixRotateUnitAxis(matrix, &unitAxis, 1.0f - std::cos(radians), std::sin(radians), combine);
}

GrMatrix* GrMatrixScale(GrMatrix* matrix, const GrV3d* factors, GrOpCombineType combine)
{
    switch (combine) {
    case grCOMBINEREPLACE: {
        // Saved because the memset clears the flags too; the internal ones are removed after the
        // switch.
        const std::uint32_t flags = matrix->flags;
        std::memset(matrix, 0, sizeof(*matrix));
        matrix->right.x = factors->x;
        matrix->up.y = factors->y;
        matrix->at.z = factors->z;
        matrix->flags = flags;
        break;
    }
    case grCOMBINEPRECONCAT:
        // Scaling first stretches each axis row by its own factor and leaves the position alone.
        // The postconcat case scales by component and includes the position: with factors (2, 1,
        // 1) a position of (3, 0, 0) becomes (6, 0, 0) there but stays (3, 0, 0) here.
        matrix->right = scale(matrix->right, factors->x);
        matrix->up = scale(matrix->up, factors->y);
        matrix->at = scale(matrix->at, factors->z);
        break;
    case grCOMBINEPOSTCONCAT:
        for (GrV3d* row : {&matrix->right, &matrix->up, &matrix->at, &matrix->pos}) {
            *row = {row->x * factors->x, row->y * factors->y, row->z * factors->z};
        }
        break;
    default: recordError(kErrorInvalidCombine); return nullptr;
    }
    // A scaled matrix may no longer have unit or perpendicular rows, so the recorded properties
    // are dropped rather than tested again.
    matrix->flags &= ~grMATRIXINTERNALFLAGS;
    return matrix;
}

GrMatrix* GrMatrixTranslate(GrMatrix* matrix, const GrV3d* translation, GrOpCombineType combine)
{
    switch (combine) {
    case grCOMBINEREPLACE: {
        const std::uint32_t flags = matrix->flags;
        setIdentity(matrix);
        matrix->pos = *translation;
        // A pure translation has the identity's 3x3 part, so it is orthonormal whatever the matrix
        // was before.
        matrix->flags = flags | grMATRIXORTHONORMAL;
        break;
    }
    // The offset is given in the matrix's own space, so it is turned by the 3x3 part first.
    // Postconcat adds it as it stands.
    case grCOMBINEPRECONCAT: matrix->pos = add(matrix->pos, rotateBy(*translation, *matrix)); break;
    case grCOMBINEPOSTCONCAT: matrix->pos = add(matrix->pos, *translation); break;
    default: recordError(kErrorInvalidCombine); return nullptr;
    }
    // Only the identity flag goes, because a translation leaves the 3x3 part alone and its
    // orthonormality still holds.
    matrix->flags &= ~grMATRIXIDENTITY;
    return matrix;
}

// Measures the matrix and sets its property flags to match, which opens the short cuts in
// GrMatrixMultiply and GrMatrixInvert. The elements are not changed. Null selects the module's
// tolerances.
GrMatrix* GrMatrixOptimize(GrMatrix* matrix, const GrMatrixTolerance* tolerance)
{
    const GrMatrixTolerance& t = tolerance ? *tolerance : gMatrix->tolerance;
    const GrMatrix& m = *matrix;

    auto lengthError = [](const GrV3d& v) {
        // The error is the square of (squared length - 1). With the default tolerance of 0.01 and
        // the other rows exact, a row of length 1.04 passes (0.0816 squared is about 0.0067),
        // while 1.05 fails (0.1025 squared is about 0.0105).
        const float e = dot(v, v) - 1.0f;
        return e * e;
    };
    const float normalError = lengthError(m.right) + lengthError(m.up) + lengthError(m.at);
    const float ru = dot(m.right, m.up), ra = dot(m.right, m.at), ua = dot(m.up, m.at);
    const float orthogonalError = ru * ru + ra * ra + ua * ua;

    std::uint32_t flags = matrix->flags & ~grMATRIXINTERNALFLAGS;
    const bool normal = normalError <= t.normal;
    const bool orthogonal = orthogonalError <= t.orthogonal;
    if (normal) {
        flags |= grMATRIXNORMAL;
    }
    if (orthogonal) {
        flags |= grMATRIXORTHOGONAL;
    }
    // Identity is tested only on a matrix that passed both other tests, and the position counts as
    // well. An otherwise exact identity moved by 0.2 has an error of 0.04, above the default 0.01.
    if (normal && orthogonal) {
        const GrV3d dr = sub(m.right, {1, 0, 0}), du = sub(m.up, {0, 1, 0}), da = sub(m.at, {0, 0, 1});
        const float identityError = dot(dr, dr) + dot(du, du) + dot(da, da) + dot(m.pos, m.pos);
        if (identityError <= t.identity) {
            flags |= grMATRIXIDENTITY;
        }
    }
    matrix->flags = flags;
    return matrix;
}

// To be called after writing elements directly. It clears the flags GrMatrixOptimize would
// recompute, since a stale one would let a short cut ignore the new values.
GrMatrix* GrMatrixUpdate(GrMatrix* matrix)
{
    matrix->flags &= ~grMATRIXINTERNALFLAGS;
    return matrix;
}

// The function receives a zeroed output distinct from both inputs. The callers set the flags
// afterwards, so any it writes are overwritten. Null restores the default.
int GrMatrixSetMultiplyFunction(GrMatrixMultiplyFunction function)
{
    gMatrix->multiply = function ? function : defaultMultiply;
    return 1;
}

// ---- Bounding boxes ----------------------------------------------------------

GrBBox* GrBBoxInitialize(GrBBox* box, const GrV3d* point)
{
    // Both corners start at the point, giving a box of zero size that GrBBoxAddPoint can grow.
    // Adding to an uninitialized box would keep whatever extremes it held.
    box->sup = *point;
    box->inf = *point;
    return box;
}

GrBBox* GrBBoxAddPoint(GrBBox* box, const GrV3d* point)
{
    // fmax and fmin return the other operand when one is NaN, so a NaN coordinate does not widen
    // or spoil the box.
    box->sup = {std::fmax(box->sup.x, point->x), std::fmax(box->sup.y, point->y), std::fmax(box->sup.z, point->z)};
    box->inf = {std::fmin(box->inf.x, point->x), std::fmin(box->inf.y, point->y), std::fmin(box->inf.z, point->z)};
    return box;
}

GrBBox* GrBBoxCalculate(GrBBox* box, const GrV3d* points, std::int32_t count)
{
    // No points means no box: null is returned and the caller's box is not written.
    if (count < 1) {
        return nullptr;
    }
    GrBBoxInitialize(box, &points[0]);
    for (std::int32_t i = 1; i < count; ++i) {
        GrBBoxAddPoint(box, &points[i]);
    }
    return box;
}

// ---- Engine plugins ----------------------------------------------------------

std::int32_t GrVectorModuleDataSize() { return sizeof(VectorModule); }
std::int32_t GrMatrixModuleDataSize() { return sizeof(MatrixModule); }

void* GrVectorModuleOpen(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<VectorModule*>(static_cast<std::uint8_t*>(instance) + offset);
    const std::size_t bytes = kSqrtTableEntries * sizeof(std::uint32_t);
    module->sqrtTable = static_cast<std::uint32_t*>(GrMalloc(bytes));
    module->invSqrtTable = static_cast<std::uint32_t*>(GrMalloc(bytes));
    if (!module->sqrtTable || !module->invSqrtTable) {
        // Either allocation may have succeeded, so both are released and the pointers cleared
        // before failing.
        GrFree(module->sqrtTable);
        GrFree(module->invSqrtTable);
        module->sqrtTable = module->invSqrtTable = nullptr;
        recordError(kErrorOutOfMemory);
        return nullptr;
    }
    buildSqrtTables(module->sqrtTable, module->invSqrtTable);
    module->transformPoints = defaultTransformPoints;
    module->transformVectors = defaultTransformVectors;
    // Published last, so a failed open never leaves gVector pointing at a module without tables.
    gVector = module;
    return instance;
}

void* GrVectorModuleClose(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<VectorModule*>(static_cast<std::uint8_t*>(instance) + offset);
    GrFree(module->sqrtTable);
    GrFree(module->invSqrtTable);
    module->sqrtTable = module->invSqrtTable = nullptr;
    // Cleared only if it still refers to this module, so closing one instance does not cut off
    // another that opened later.
    if (gVector == module) {
        gVector = nullptr;
    }
    return instance;
}

void* GrMatrixModuleOpen(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<MatrixModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->freeList = GrFreeListCreate(sizeof(GrMatrix), kMatricesPerBlock, alignof(GrMatrix));
    if (!module->freeList) {
        recordError(kErrorOutOfMemory);
        return nullptr;
    }
    module->shortCutMask = grMATRIXIDENTITY;
    module->multiply = defaultMultiply;
    // Normal, orthogonal and identity limits for GrMatrixOptimize; they are compared with sums of
    // squared errors, not with lengths.
    module->tolerance = {0.01f, 0.01f, 0.01f};
    gMatrix = module;
    return instance;
}

void* GrMatrixModuleClose(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<MatrixModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The list is null if the open failed or the module was already closed, and then there is
    // nothing to destroy.
    if (module->freeList) {
        GrFreeListDestroy(module->freeList);
        module->freeList = nullptr;
    }
    if (gMatrix == module) {
        gMatrix = nullptr;
    }
    return instance;
}
