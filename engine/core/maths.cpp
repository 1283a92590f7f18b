/*
 * Computes vector, matrix, quaternion and angle results in plain functions that keep no state of
 * their own; only the random values draw on shared state, the render library's generator. Many
 * functions write through an out pointer and return it, and they build the result in locals first
 * so that out may also be an input, which edits must preserve. The helpers at the top carry the
 * arithmetic: unit() yields direction and length together for stepping, segment and box tests, and
 * cross() serves rotations, normals and the affine inverse. Points are row vectors, which fixes
 * the order of products and the signs.
 */
#include "engine/core/maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/plugin/random.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

GrV3d diff(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GrV3d cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
GrV3d scaled(const GrV3d& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// v scaled to unit length with the library's length; a zero vector stays zero
// (without the error the library's normalise leaves pending).
GrV3d unit(const GrV3d& v, float* lengthOut = nullptr)
{
    const float length = GrV3dLength(&v);
    // The length is reported even when it is 0, so a caller can tell a zero vector from a
    // direction.
    if (lengthOut) {
        *lengthOut = length;
    }
    return length > 0.0f ? scaled(v, 1.0f / length) : GrV3d{0, 0, 0};
}

// A whole step from 0 to 19999. Maths_RandomUnit maps it to -1 up to 0.9999, and Maths_RandomRange
// to a fraction from 0 up to 0.99995, so the upper end is left out apart from float rounding.
int randomStep() { return static_cast<int>(GpRandomNext() % 20000u); }

// Angle reduced into [0, turn).
float wrapAngle(float angle, float turn)
{
    // fmod keeps the sign of the angle: -30 degrees stays -30 and becomes 330 below, while 750
    // becomes 30.
    float r = std::fmod(angle, turn);
    if (r < 0.0f) {
        r += turn;
    }
    return r;
}

// Determinant of the 3x3 matrix left when one row and one column are struck out. With skipRow 1,
// rows becomes 0, 2, 3. Both skips must be 0 to 3, because otherwise a fourth index would be
// written past the arrays.
float cofactorMinor3(const Matrix4& m, int skipRow, int skipCol)
{
    int rows[3], cols[3];
    for (int i = 0, r = 0, c = 0; i < 4; ++i) {
        if (i != skipRow) rows[r++] = i;
        if (i != skipCol) cols[c++] = i;
    }
    auto at = [&](int r, int c) { return m.m[rows[r]][cols[c]]; };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

} // namespace

// ---- Random values -------------------------------------------------------------

float Maths_RandomUnit() { return static_cast<float>(randomStep()) * 0.0001f - 1.0f; }

float Maths_RandomRange(float a, float b) { return a + static_cast<float>(randomStep()) * 0.00005f * (b - a); }

GrV3d* Maths_RandomVector(GrV3d* out)
{
    // Three draws in the order x, y, z; reordering them changes the vector a given generator state
    // produces. The result fills a cube and is not of unit length.
    out->x = Maths_RandomUnit();
    out->y = Maths_RandomUnit();
    out->z = Maths_RandomUnit();
    return out;
}

// ---- 3-vectors -------------------------------------------------------------------

float Maths_Vec3LengthSquared(const GrV3d* v) { return dot(*v, *v); }

float Maths_Vec3Length(const GrV3d* v) { return GrV3dLength(v); }

float Maths_Vec3DistanceSquared(const GrV3d* a, const GrV3d* b)
{
    const GrV3d d = diff(*a, *b);
    return dot(d, d);
}

float Maths_Vec3Distance(const GrV3d* a, const GrV3d* b)
{
    const GrV3d d = diff(*a, *b);
    return GrV3dLength(&d);
}

GrV3d* Maths_Vec3Add(GrV3d* out, const GrV3d* a, const GrV3d* b)
{
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return out;
}

GrV3d* Maths_Vec3Sub(GrV3d* out, const GrV3d* a, const GrV3d* b)
{
    *out = diff(*a, *b);
    return out;
}

float Maths_Vec3Dot(const GrV3d* a, const GrV3d* b) { return dot(*a, *b); }

GrV3d* Maths_Vec3Cross(GrV3d* out, const GrV3d* a, const GrV3d* b)
{
    *out = cross(*a, *b);
    return out;
}

GrV3d* Maths_Vec3Scale(GrV3d* out, const GrV3d* v, float s)
{
    *out = scaled(*v, s);
    return out;
}

// t is not clamped, so values outside 0 to 1 extrapolate beyond a or b.
GrV3d* Maths_Vec3Lerp(GrV3d* out, const GrV3d* a, const GrV3d* b, float t)
{
    *out = {a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t, a->z + (b->z - a->z) * t};
    return out;
}

// Unlike unit(), this goes through the library's normalise, so a zero vector leaves that library's
// error pending.
float Maths_Vec3Normalize(GrV3d* v) { return GrV3dNormalize(v, v); }

GrV3d* Maths_Vec3MoveToward(GrV3d* out, const GrV3d* from, const GrV3d* to, float maxStep)
{
    float distance = 0.0f;
    const GrV3d direction = unit(diff(*to, *from), &distance);
    const GrV3d start = *from;
    // With 5 left to go and a maxStep of 2 the point moves 2; with 1 left it moves 1 and arrives.
    // When both points coincide, the direction is zero and the point stays put.
    const float step = std::min(distance, maxStep);
    *out = {start.x + direction.x * step, start.y + direction.y * step, start.z + direction.z * step};
    return out;
}

// Rodrigues: v cos + (k x v) sin + k (k . v)(1 - cos).
GrV3d* Maths_Vec3RotateAxisAngle(GrV3d* out, const GrV3d* v, const GrV3d* unitAxis, float angle)
{
    // The axis is not normalised here, so one of another length distorts the result. A quarter
    // turn of +x about +z gives +y: c is 0, and k x v supplies the whole answer.
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const GrV3d k = *unitAxis;
    const GrV3d kv = cross(k, *v);
    const float along = dot(k, *v) * t;
    *out = {v->x * c + kv.x * s + k.x * along, v->y * c + kv.y * s + k.y * along, v->z * c + kv.z * s + k.z * along};
    return out;
}

// ---- 2-vectors -------------------------------------------------------------------

float Maths_Vec2Length(const GrV2d* v) { return std::sqrt(v->x * v->x + v->y * v->y); }

float Maths_Vec2Distance(const GrV2d* a, const GrV2d* b)
{
    const GrV2d d{a->x - b->x, a->y - b->y};
    return Maths_Vec2Length(&d);
}

float Maths_Vec2Dot(const GrV2d* a, const GrV2d* b) { return a->x * b->x + a->y * b->y; }

GrV2d* Maths_Vec2Sub(GrV2d* out, const GrV2d* a, const GrV2d* b)
{
    *out = {a->x - b->x, a->y - b->y};
    return out;
}

GrV2d* Maths_Vec2Scale(GrV2d* out, const GrV2d* v, float s)
{
    *out = {v->x * s, v->y * s};
    return out;
}

GrV2d* Maths_Vec2Lerp(GrV2d* out, const GrV2d* a, const GrV2d* b, float t)
{
    *out = {a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t};
    return out;
}

GrV2d* Maths_Vec2Normalize(GrV2d* v)
{
    const float length = Maths_Vec2Length(v);
    // Skips the division for zero length, which would turn the components into NaN.
    if (length > 0.0f) {
        *v = {v->x / length, v->y / length};
    }
    return v;
}

// ---- Scalars and angles ------------------------------------------------------------

float Maths_Lerp(float a, float b, float t) { return a + (b - a) * t; }

// The equality test avoids a division by zero. The result is not clamped: a 10, b 20 and x 25 give
// 1.5.
float Maths_InverseLerp(float a, float b, float x) { return b == a ? 0.0f : (x - a) / (b - a); }

float Maths_Pow(float base, float exponent) { return std::pow(base, exponent); }

float Maths_Approach(float value, float target, float step)
{
    const float s = std::fabs(step);
    // Written as a negated comparison so that a NaN step also leaves value as it is.
    if (!(s > 0.0f)) {
        return value;
    }
    // Stops the value swinging around the target: from 3 toward 10 by 4 gives 7, and the next call
    // finds 3 left and lands on 10.
    if (std::fabs(target - value) < s) {
        return target;
    }
    return target > value ? value + s : value - s;
}

float Maths_AngleDifference(float a, float b, int signedResult, int radians)
{
    const float turn = radians ? kTwoPi : 360.0f;
    const float from = wrapAngle(a, turn);
    const float to = wrapAngle(b, turn);
    // Both ways round the circle are measured from the wrapped angles. From 350 to 10 degrees, up
    // is 10 - 350 + 360 = 20 and down is 340, so the signed result is +20.
    const float up = to >= from ? to - from : to - from + turn;
    const float down = from >= to ? from - to : from - to + turn;
    if (!signedResult) {
        return std::min(up, down);
    }
    // The tie goes to down, so 0 to 180 degrees gives -180.
    return down <= up ? -down : up;
}

float Maths_Vec3Yaw(const GrV3d* v)
{
    // The axis cases are split off because the slope below divides by x. A vector with x and z
    // both zero has no heading and gets 0.
    if (v->x == 0.0f) {
        return v->z >= 0.0f ? 0.0f : kPi;
    }
    if (v->z == 0.0f) {
        return v->x > 0.0f ? kPi * 0.5f : kPi * 1.5f;
    }
    if (v->x > 0.0f) {
        // atan covers only half a turn, so each side of the z axis has its own base angle. (1, 0,
        // 1) gives pi/2 - pi/4 = pi/4, and (-1, 0, 1) gives 3pi/2 + pi/4 = 7pi/4.
        return kPi * 0.5f - std::atan(v->z / v->x);
    }
    return kPi * 1.5f + std::atan(-v->z / v->x);
}

float Maths_Vec3Pitch(const GrV3d* unitV)
{
    // Rounding can push y of a unit vector slightly past 1 or -1, where acos would return NaN.
    if (unitV->y >= 1.0f) {
        return 0.0f;
    }
    if (unitV->y <= -1.0f) {
        return kPi;
    }
    return std::acos(unitV->y);
}

float Maths_RotatedYaw(float angle, const GrV3d* v)
{
    if (v->x == 0.0f && v->y == 0.0f && v->z == 0.0f) {
        return 0.0f;
    }
    // A turn by -angle about +y: x' = x cos + z sin(-angle), z' = -x sin(-angle) + z cos.
    const float c = std::cos(angle), s = std::sin(angle);
    const GrV3d turned{v->x * c - v->z * s, v->y, v->x * s + v->z * c};
    return Maths_Vec3Yaw(&turned);
}

// ---- Geometry ----------------------------------------------------------------------

GrV3d* Maths_TriangleNormal(GrV3d* out, const GrV3d* a, const GrV3d* b, const GrV3d* c)
{
    // The winding sets the side: (0,0,0), (1,0,0), (0,1,0) gives +z, and swapping two corners
    // flips it. Corners on one line give a zero cross product, which has no direction to
    // normalise.
    const GrV3d n = cross(diff(*b, *a), diff(*c, *b));
    GrV3dNormalize(out, &n);
    return out;
}

// The projection of p - start on the segment's direction, t, decides the
// region: before the start, along the segment, or past the end.
float Maths_ClosestPointOnSegment(const GrV3d* point, const GrV3d* start, const GrV3d* end, GrV3d* out)
{
    float segmentLength = 0.0f, pointDistance = 0.0f;
    const GrV3d along = unit(diff(*end, *start), &segmentLength);
    const GrV3d toPoint = unit(diff(*point, *start), &pointDistance);
    // c is the cosine between the two directions, so t is the distance along the segment. For a
    // segment from 0 to 10 on x and the point (3, 4, 0), pointDistance is 5, c 0.6 and t 3, and
    // the result is 5 * sqrt(1 - 0.36) = 4. A segment of zero length gives t = 0 and so its start.
    const float c = dot(toPoint, along);
    const float t = pointDistance * c;
    if (t <= 0.0f) {
        *out = *start;
        return pointDistance;
    }
    if (t < segmentLength) {
        const GrV3d s = *start;
        *out = {s.x + along.x * t, s.y + along.y * t, s.z + along.z * t};
        // Rounding can bring c * c above 1 for a point on the line itself; the max keeps the
        // square root from becoming NaN.
        return pointDistance * std::sqrt(std::max(0.0f, 1.0f - c * c));
    }
    // Measured before out is written, so out may be the same vector as point.
    const GrV3d toEnd = diff(*end, *point);
    *out = *end;
    return GrV3dLength(&toEnd);
}

float Maths_DistancePointToSegment(const GrV3d* point, const GrV3d* start, const GrV3d* end)
{
    GrV3d closest;
    return Maths_ClosestPointOnSegment(point, start, end, &closest);
}

float Maths_LineClosestParam(const GrV3d* origin, const GrV3d* direction, const GrV3d* point)
{
    const float lengthSquared = dot(*direction, *direction);
    if (!(lengthSquared > 0.0f)) {
        return -1.0f;
    }
    // Dividing by the squared length lets the direction have any length: with direction (2, 0, 0)
    // and a point 6 along x, t is 12 / 4 = 3. t is not clamped and is negative behind the origin,
    // so -1 is also an ordinary result.
    return dot(diff(*point, *origin), *direction) / lengthSquared;
}

int Maths_PointInOrientedBox(const GrV3d* point, const GrV3d* centre, const GrV3d* size, const GrV3d* axis1,
                             const GrV3d* axis2, const GrV3d* axis3)
{
    const GrV3d h = scaled(*size, 0.5f);
    const float inscribed = std::min({h.x, h.y, h.z});
    float distance = 0.0f;
    const GrV3d direction = unit(diff(*point, *centre), &distance);
    if (distance <= inscribed) {
        return 1;
    }
    // Half the width of the box projected onto the direction to the point. For a cube of size 2
    // and the direction (0.6, 0.8, 0) along its axes this is 0.6 + 0.8 = 1.4. The axes must be
    // unit length, or the projection is scaled wrongly.
    const float extent = std::fabs(dot(direction, *axis1)) * h.z + std::fabs(dot(direction, *axis2)) * h.y +
                         std::fabs(dot(direction, *axis3)) * h.x;
    return distance <= extent ? 1 : 0;
}

int Maths_SphereIntersectsOrientedBox(const GrV3d* centre, float radius, const GrV3d* boxCentre, const GrV3d* size,
                                      const GrV3d* axis1, const GrV3d* axis2, const GrV3d* axis3)
{
    const GrV3d h = scaled(*size, 0.5f);
    const GrV3d d = diff(*centre, *boxCentre);
    const float reach = std::max({h.x, h.y, h.z}) + radius;
    if (reach * reach < dot(d, d)) {
        return 0;
    }
    // Clamping the offset on each axis to the half size gives the nearest point of the box: an
    // offset of 5 against a half size of 2 becomes 2, while one of 1 stays. This needs unit,
    // perpendicular axes and sizes that are not negative.
    const float p1 = std::clamp(dot(d, *axis1), -h.z, h.z);
    const float p2 = std::clamp(dot(d, *axis2), -h.y, h.y);
    const float p3 = std::clamp(dot(d, *axis3), -h.x, h.x);
    const GrV3d& b = *boxCentre;
    const GrV3d closest{b.x + axis1->x * p1 + axis2->x * p2 + axis3->x * p3,
                        b.y + axis1->y * p1 + axis2->y * p2 + axis3->y * p3,
                        b.z + axis1->z * p1 + axis2->z * p2 + axis3->z * p3};
    const GrV3d gap = diff(closest, *centre);
    return dot(gap, gap) <= radius * radius ? 1 : 0;
}

// ---- 4x4 matrices and quaternions ----------------------------------------------------

Matrix4* Maths_Matrix4Identity(Matrix4* m)
{
    std::memset(m, 0, sizeof(*m));
    for (int i = 0; i < 4; ++i) {
        m->m[i][i] = 1.0f;
    }
    return m;
}

Matrix4* Maths_Matrix4Copy(Matrix4* out, const Matrix4* m)
{
    // memmove rather than memcpy, so out and m may overlap or be the same matrix.
    std::memmove(out, m, sizeof(*out));
    return out;
}

Matrix4* Maths_Matrix4Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    // Each sum reads whole rows and columns, so writing directly to out would spoil later sums
    // when out is a or b.
    Matrix4 product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a->m[r][k] * b->m[k][c];
            }
            product.m[r][c] = sum;
        }
    }
    *out = product;
    return out;
}

GrV3d* Maths_Matrix4TransformPoint(GrV3d* out, const Matrix4* m, const GrV3d* p)
{
    // The fixed 1 adds the position row, so this moves points and does not suit directions. With a
    // fourth column of 0, 0, 0, 1 the divisor is 1 and changes nothing.
    const float in[4] = {p->x, p->y, p->z, 1.0f};
    float res[4];
    for (int c = 0; c < 4; ++c) {
        res[c] = in[0] * m->m[0][c] + in[1] * m->m[1][c] + in[2] * m->m[2][c] + in[3] * m->m[3][c];
    }
    *out = {res[0] / res[3], res[1] / res[3], res[2] / res[3]};
    return out;
}

float Maths_Matrix4Adjugate(Matrix4* out, const Matrix4* m)
{
    Matrix4 adjugate;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float sign = ((r + c) & 1) ? -1.0f : 1.0f;
            adjugate.m[c][r] = sign * cofactorMinor3(*m, r, c); // transposed
        }
    }
    // Expansion along the first row: m[0][c] times its cofactor, which the
    // transposed matrix holds in column 0.
    float determinant = 0.0f;
    // This must run before out is assigned, since out may be m and the first row would be gone.
    for (int c = 0; c < 4; ++c) {
        determinant += m->m[0][c] * adjugate.m[c][0];
    }
    *out = adjugate;
    return determinant;
}

int Maths_Matrix4Invert(Matrix4* out, const Matrix4* m)
{
    Matrix4 adjugate;
    const float determinant = Maths_Matrix4Adjugate(&adjugate, m);
    // Only an exact zero counts as singular; a nearly singular matrix passes and yields very large
    // values.
    if (determinant == 0.0f) {
        return 0;
    }
    const float s = 1.0f / determinant;
    for (auto& row : adjugate.m) {
        for (float& v : row) {
            v *= s;
        }
    }
    *out = adjugate;
    return 1;
}

int Maths_Matrix4InvertAffine(Matrix4* out, const Matrix4* m)
{
    const GrV3d r{m->m[0][0], m->m[0][1], m->m[0][2]};
    const GrV3d u{m->m[1][0], m->m[1][1], m->m[1][2]};
    const GrV3d a{m->m[2][0], m->m[2][1], m->m[2][2]};
    const GrV3d p{m->m[3][0], m->m[3][1], m->m[3][2]};
    // Columns of the inverse are the cross products of row pairs.
    const GrV3d c0 = cross(u, a), c1 = cross(a, r), c2 = cross(r, u);
    // c0 is perpendicular to u and a, so its dot product with r is the determinant, and scaling by
    // 1 / determinant makes row times column 1 on the diagonal and 0 elsewhere.
    const float determinant = dot(r, c0);
    if (determinant == 0.0f) {
        return 0;
    }
    const float s = 1.0f / determinant;
    Matrix4 inverse;
    const GrV3d cols[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
        inverse.m[0][c] = cols[c].x * s;
        inverse.m[1][c] = cols[c].y * s;
        inverse.m[2][c] = cols[c].z * s;
    }
    for (int c = 0; c < 3; ++c) {
        // The inverse position is -p passed through the inverted 3x3 part, which must be filled in
        // first. A pure move by (5, 0, 0) inverts to (-5, 0, 0). The fourth column of m is not
        // read and is taken to be 0, 0, 0, 1.
        inverse.m[3][c] = -(p.x * inverse.m[0][c] + p.y * inverse.m[1][c] + p.z * inverse.m[2][c]);
    }
    inverse.m[0][3] = inverse.m[1][3] = inverse.m[2][3] = 0.0f;
    inverse.m[3][3] = 1.0f;
    *out = inverse;
    return 1;
}

Matrix4* Maths_Matrix4FromAxisAngle(Matrix4* out, const GrV3d* axis, float angle, const GrV3d* position)
{
    GrV3d n;
    GrV3dNormalize(&n, axis);
    const float x = n.x, y = n.y, z = n.z;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const GrV3d origin = position ? *position : GrV3d{0, 0, 0};
    // Applied to row vectors, these rows turn the opposite way from Maths_Vec3RotateAxisAngle: a
    // quarter turn about +z takes +x to -y here and to +y there.
    const float rows[4][4] = {
        {x * x * t + c, x * y * t - z * s, x * z * t + y * s, 0.0f},
        {x * y * t + z * s, y * y * t + c, y * z * t - x * s, 0.0f},
        {x * z * t - y * s, y * z * t + x * s, z * z * t + c, 0.0f},
        {origin.x, origin.y, origin.z, 1.0f},
    };
    std::memcpy(out->m, rows, sizeof(rows));
    return out;
}

// Points into m itself, so writes through it change the matrix, and it lasts only as long as m
// does.
GrV3d* Maths_MatrixGetAt(Matrix4* m) { return reinterpret_cast<GrV3d*>(&m->m[2][0]); }

void Maths_MatrixGetAtUp(const Matrix4* m, GrV3d* atOut, GrV3d* upOut)
{
    // Both rows are copied before either output is written, so the outputs may point into the
    // matrix.
    const GrV3d at{m->m[2][0], m->m[2][1], m->m[2][2]};
    const GrV3d up{m->m[1][0], m->m[1][1], m->m[1][2]};
    GrV3dNormalize(atOut, &at);
    GrV3dNormalize(upOut, &up);
}

Matrix4* Maths_MatrixFromAtUpPos(Matrix4* out, const GrV3d* position, const GrV3d* at, const GrV3d* upHint)
{
    GrV3d forward, right;
    GrV3dNormalize(&forward, at);
    // For at = +z and a hint of +y the side comes out as +x. The hint need not be perpendicular to
    // at, but it must not be parallel, because the cross product would then be zero.
    const GrV3d side = cross(*upHint, forward);
    GrV3dNormalize(&right, &side);
    // The true up replaces the hint; it needs no normalising, as forward and right are
    // perpendicular and of unit length.
    const GrV3d up = cross(forward, right);
    // Copied before the matrix is reset, so position may be the position row of out.
    const GrV3d origin = *position;
    Maths_Matrix4Identity(out);
    const GrV3d rows[4] = {right, up, forward, origin};
    for (int r = 0; r < 4; ++r) {
        out->m[r][0] = rows[r].x;
        out->m[r][1] = rows[r].y;
        out->m[r][2] = rows[r].z;
    }
    return out;
}

Quaternion* Maths_QuatFromMatrix(Quaternion* out, const Matrix4* mat)
{
    const auto& m = mat->m;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    // Needs a pure rotation, with no scale in the rows. A positive trace means w is large enough
    // to divide by: the identity has trace 3, so s = 2 and w = 1.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f);
        const float k = 0.5f / s;
        *out = {(m[1][2] - m[2][1]) * k, (m[2][0] - m[0][2]) * k, (m[0][1] - m[1][0]) * k, 0.5f * s};
        return out;
    }
    static constexpr int kNext[3] = {1, 2, 0};
    int i = 0;
    // Otherwise the largest diagonal entry picks the component to solve first, which keeps the
    // divisor away from zero. A half turn about x has the diagonal 1, -1, -1, so i = 0, s = 2 and
    // q[0] = 1.
    if (m[1][1] > m[0][0]) {
        i = 1;
    }
    if (m[2][2] > m[i][i]) {
        i = 2;
    }
    const int j = kNext[i];
    const int k = kNext[j];
    const float s = std::sqrt(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    float q[3];
    q[i] = 0.5f * s;
    const float f = s != 0.0f ? 0.5f / s : s;
    q[j] = (m[i][j] + m[j][i]) * f;
    q[k] = (m[i][k] + m[k][i]) * f;
    *out = {q[0], q[1], q[2], (m[j][k] - m[k][j]) * f};
    return out;
}
