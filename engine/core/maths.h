#pragma once
// The engine's small maths library: 2- and 3-vectors, 4x4 matrices and
// quaternions, angles, random values and a few geometric tests.
//
// Vectors are the rendering library's GrV3d and GrV2d.  Matrix4 rows are right,
// up, at and position, each with a fourth column; points are row vectors
// multiplied on the left, as in the rendering library.  Angles are radians
// unless a function says otherwise.  The fixed up axis is (0, 1, 0).

#include <cstdint>

#include "render/core/matrix.h"

struct Matrix4 {
    float m[4][4];
};

struct Quaternion {
    float x, y, z, w;
};

// ---- Random values (drawn from the rendering library's generator) -----------

// A float in [-1, 1) in steps of 0.0001 (largest 0.9999).
float Maths_RandomUnit();
// a + k * 0.00005 * (b - a) for k in 0..19999: from a up to just short of b.
float Maths_RandomRange(float a, float b);
// Three Maths_RandomUnit values; returns out.
GrV3d* Maths_RandomVector(GrV3d* out);

// ---- 3-vectors ----------------------------------------------------------------

float Maths_Vec3LengthSquared(const GrV3d* v);
float Maths_Vec3Length(const GrV3d* v);
float Maths_Vec3DistanceSquared(const GrV3d* a, const GrV3d* b);
float Maths_Vec3Distance(const GrV3d* a, const GrV3d* b);
GrV3d* Maths_Vec3Add(GrV3d* out, const GrV3d* a, const GrV3d* b);
GrV3d* Maths_Vec3Sub(GrV3d* out, const GrV3d* a, const GrV3d* b);
float Maths_Vec3Dot(const GrV3d* a, const GrV3d* b);
GrV3d* Maths_Vec3Cross(GrV3d* out, const GrV3d* a, const GrV3d* b);
GrV3d* Maths_Vec3Scale(GrV3d* out, const GrV3d* v, float s);
GrV3d* Maths_Vec3Lerp(GrV3d* out, const GrV3d* a, const GrV3d* b, float t);
// Scales v to unit length in place; returns the former length.
float Maths_Vec3Normalize(GrV3d* v);
// Moves from `from` toward `to` by at most maxStep, never past `to`.
GrV3d* Maths_Vec3MoveToward(GrV3d* out, const GrV3d* from, const GrV3d* to, float maxStep);
// v rotated about the unit axis by the angle, counter-clockwise looking down
// the axis (right-handed).  out may equal v.
GrV3d* Maths_Vec3RotateAxisAngle(GrV3d* out, const GrV3d* v, const GrV3d* unitAxis, float angle);

// ---- 2-vectors ----------------------------------------------------------------

float Maths_Vec2Length(const GrV2d* v);
float Maths_Vec2Distance(const GrV2d* a, const GrV2d* b);
float Maths_Vec2Dot(const GrV2d* a, const GrV2d* b);
GrV2d* Maths_Vec2Sub(GrV2d* out, const GrV2d* a, const GrV2d* b);
GrV2d* Maths_Vec2Scale(GrV2d* out, const GrV2d* v, float s);
GrV2d* Maths_Vec2Lerp(GrV2d* out, const GrV2d* a, const GrV2d* b, float t);
// Scales v to unit length in place; a zero vector stays zero.
GrV2d* Maths_Vec2Normalize(GrV2d* v);

// ---- Scalars and angles -------------------------------------------------------

float Maths_Lerp(float a, float b, float t);
// (x - a) / (b - a); 0 when a equals b.
float Maths_InverseLerp(float a, float b, float x);
float Maths_Pow(float base, float exponent);
// value moved toward target by |step|, landing on target when closer than
// that; a step of 0 leaves value unchanged.
float Maths_Approach(float value, float target, float step);
// Shortest turn from a to b (degrees, or radians with the radians flag).
// Unsigned: its size.  Signed: positive upward, negative downward; half a turn
// counts as downward.
float Maths_AngleDifference(float a, float b, int signedResult, int radians);
// Heading of v in the x-z plane in [0, 2*pi): 0 along +z, pi/2 along +x.
float Maths_Vec3Yaw(const GrV3d* v);
// Angle of a unit vector from +y: 0 straight up, pi straight down.
float Maths_Vec3Pitch(const GrV3d* unitV);
// The heading of v as seen from a frame turned by `angle` about the up axis:
// Maths_Vec3Yaw of v rotated by -angle.  0 for a zero vector.
float Maths_RotatedYaw(float angle, const GrV3d* v);

// ---- Geometry -----------------------------------------------------------------

// Unit normal of triangle a, b, c: normalise((b - a) x (c - b)).
GrV3d* Maths_TriangleNormal(GrV3d* out, const GrV3d* a, const GrV3d* b, const GrV3d* c);
// Writes the point of segment start-end nearest to `point` and returns its
// distance from `point`.
float Maths_ClosestPointOnSegment(const GrV3d* point, const GrV3d* start, const GrV3d* end, GrV3d* out);
float Maths_DistancePointToSegment(const GrV3d* point, const GrV3d* start, const GrV3d* end);
// t of the point origin + t * direction nearest to `point`; -1 when the
// direction has zero length.
float Maths_LineClosestParam(const GrV3d* origin, const GrV3d* direction, const GrV3d* point);
// Inside when within the box's inscribed sphere, else when no farther than
// the box's extent along the direction to the point.  axis1 pairs with
// size.z, axis2 with size.y, axis3 with size.x.
int Maths_PointInOrientedBox(const GrV3d* point, const GrV3d* centre, const GrV3d* size, const GrV3d* axis1,
                             const GrV3d* axis2, const GrV3d* axis3);
// 1 when the sphere touches the box (axes and sizes paired as above).
int Maths_SphereIntersectsOrientedBox(const GrV3d* centre, float radius, const GrV3d* boxCentre, const GrV3d* size,
                                      const GrV3d* axis1, const GrV3d* axis2, const GrV3d* axis3);

// ---- 4x4 matrices and quaternions ---------------------------------------------

Matrix4* Maths_Matrix4Identity(Matrix4* m);
Matrix4* Maths_Matrix4Copy(Matrix4* out, const Matrix4* m);
// out = a x b (a applied first); out may be a or b.
Matrix4* Maths_Matrix4Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b);
// (p, 1) x m divided by the resulting w.
GrV3d* Maths_Matrix4TransformPoint(GrV3d* out, const Matrix4* m, const GrV3d* p);
// The transposed cofactor matrix of m; returns the determinant of m.
float Maths_Matrix4Adjugate(Matrix4* out, const Matrix4* m);
// Return 1 with out the inverse, or 0 with out unchanged when m (for
// InvertAffine: its 3x3 part) is singular.  out may be m.
int Maths_Matrix4Invert(Matrix4* out, const Matrix4* m);
int Maths_Matrix4InvertAffine(Matrix4* out, const Matrix4* m);
// Rows (x^2 t + c, xyt - zs, xzt + ys), (xyt + zs, y^2 t + c, yzt - xs),
// (xzt - ys, yzt + xs, z^2 t + c) with the axis normalised, c = cos, s = sin,
// t = 1 - c; the position row is `position` or zero when null.
Matrix4* Maths_Matrix4FromAxisAngle(Matrix4* out, const GrV3d* axis, float angle, const GrV3d* position);
// Address of the at row's first three floats.
GrV3d* Maths_MatrixGetAt(Matrix4* m);
// Copies the at and up rows, each normalised.
void Maths_MatrixGetAtUp(const Matrix4* m, GrV3d* atOut, GrV3d* upOut);
// Orientation looking along `at` with `upHint` giving the roll, at `position`.
Matrix4* Maths_MatrixFromAtUpPos(Matrix4* out, const GrV3d* position, const GrV3d* at, const GrV3d* upHint);
Quaternion* Maths_QuatFromMatrix(Quaternion* out, const Matrix4* m);
