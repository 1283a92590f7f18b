// The maths routines the driver installs into the matrix and vector modules
// once the device has started: products and transforms computed in the x87
// unit's extended registers and stored as floats.
#include "render/core/matrix.h"
#include "render/d3d8/d3d8_local.h"

namespace {

using Wide = long double; // the x87 register format on this target

struct WideV3 {
    Wide x, y, z;
};

WideV3 Combine(const GrV3d& v, const GrMatrix& m)
{
    return {v.x * Wide(m.right.x) + v.y * Wide(m.up.x) + v.z * Wide(m.at.x),
            v.x * Wide(m.right.y) + v.y * Wide(m.up.y) + v.z * Wide(m.at.y),
            v.x * Wide(m.right.z) + v.y * Wide(m.up.z) + v.z * Wide(m.at.z)};
}

GrV3d Store(const WideV3& w) { return {static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)}; }

} // namespace

GrV3d* GrD3D8X87TransformPoints(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix)
{
    for (std::int32_t i = 0; i < count; ++i) {
        WideV3 w = Combine(in[i], *matrix);
        w.x += matrix->pos.x;
        w.y += matrix->pos.y;
        w.z += matrix->pos.z;
        out[i] = Store(w);
    }
    return out;
}

GrV3d* GrD3D8X87TransformVectors(GrV3d* out, const GrV3d* in, std::int32_t count, const GrMatrix* matrix)
{
    for (std::int32_t i = 0; i < count; ++i) {
        out[i] = Store(Combine(in[i], *matrix));
    }
    return out;
}

// Only the twelve vector bytes of each row are written: the flags word and
// the pads of out stay as the caller left them.
void GrD3D8X87MatrixMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b)
{
    const GrV3d right = Store(Combine(a->right, *b));
    const GrV3d up = Store(Combine(a->up, *b));
    const GrV3d at = Store(Combine(a->at, *b));
    WideV3 pos = Combine(a->pos, *b);
    pos.x += b->pos.x;
    pos.y += b->pos.y;
    pos.z += b->pos.z;
    out->right = right;
    out->up = up;
    out->at = at;
    out->pos = Store(pos);
}

void GrD3D8InstallMathsRoutines()
{
    GrMatrixSetMultiplyFunction(GrD3D8X87MatrixMultiply);
    GrV3dSetTransformFunctions(GrD3D8X87TransformPoints, GrD3D8X87TransformVectors);
}
