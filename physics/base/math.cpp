/*
 * Converts rotations between packed, padded and quaternion form, inverts matrices and rigid
 * transforms, solves symmetric eigenproblems and grows and tests boxes. The matrix and transform
 * inverses finish reading their input before they write, so the in-place forms simply call them
 * with one object as both input and output. Both rotation layouts share two quaternion templates,
 * which reach the entries through a reader or writer passed in. Rotation code takes orthonormal
 * matrices and unit quaternions for granted and does not test for them.
 */
#include "physics/base/math.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Packed rotation

void phPackedRotation::setIdentity()
{
    // Entry (r, c) sits at c * 3 + r, so the diagonal is at 0, 4 and 8, the multiples of 4.
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

void phPackedRotation::setFromMatrix3(const phMatrix3& a)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) (*this)(r, c) = a(r, c);
}

// ---------------------------------------------------------------------------
// phMatrix3

void phMatrix3::setIdentity()
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) (*this)(r, c) = (r == c) ? 1.0f : 0.0f;
}

void phMatrix3::setZero()
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) (*this)(r, c) = 0.0f;
}

void phMatrix3::setFromPackedRotation(const phPackedRotation& rot)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) (*this)(r, c) = rot(r, c);
}

void phMatrix3::setCrossProductMatrix(const phVector4& v)
{
    // Column c is v x (unit axis c). For v = (0, 0, 1) column 0 becomes (0, 1, 0), which is z x x
    // = y.
    col[0].x = 0.0f;
    col[0].y = v.z;
    col[0].z = -v.y;
    col[1].x = -v.z;
    col[1].y = 0.0f;
    col[1].z = v.x;
    col[2].x = v.y;
    col[2].y = -v.x;
    col[2].z = 0.0f;
}

void phMatrix3::transpose()
{
    // Only the three pairs off the diagonal are swapped, once each; a loop over all nine entries
    // would swap each pair twice and undo itself.
    std::swap((*this)(0, 1), (*this)(1, 0));
    std::swap((*this)(0, 2), (*this)(2, 0));
    std::swap((*this)(1, 2), (*this)(2, 1));
}

float phMatrix3::determinant() const
{
    // Triple product of the columns.
    return phDot(col[0], phCross(col[1], col[2]));
}

void phMatrix3::getInverse(phMatrix3& out) const
{
    // The rows of the inverse are the cross products of pairs of columns
    // divided by the determinant (the adjugate written with cofactors).
    const phMatrix3 a = *this;
    phVector4 r0 = phCross(a.col[1], a.col[2]);
    phVector4 r1 = phCross(a.col[2], a.col[0]);
    phVector4 r2 = phCross(a.col[0], a.col[1]);
    // The dot product is the determinant, reusing r0. For diag(2, 4, 5), r0 is (20, 0, 0) and the
    // determinant 40, so entry (0, 0) becomes 20 / 40 = 0.5.
    float inv = 1.0f / phDot(a.col[0], r0);
    for (int c = 0; c < 3; ++c) {
        out(0, c) = r0[c] * inv;
        out(1, c) = r1[c] * inv;
        out(2, c) = r2[c] * inv;
    }
}

void phMatrix3::invert() { getInverse(*this); }

void phMultiply(const phPackedRotation& r, const phMatrix3& m, phMatrix3& out)
{
    // All three columns are computed before any entry is written, because phMultiplyInPlace passes
    // m as the output too.
    phVector4 c0 = r.multiplyVector(m.col[0]);
    phVector4 c1 = r.multiplyVector(m.col[1]);
    phVector4 c2 = r.multiplyVector(m.col[2]);
    for (int i = 0; i < 3; ++i) {
        out(i, 0) = c0[i];
        out(i, 1) = c1[i];
        out(i, 2) = c2[i];
    }
}

void phMultiplyInPlace(const phPackedRotation& r, phMatrix3& m) { phMultiply(r, m, m); }

// ---------------------------------------------------------------------------
// Symmetric eigen-decomposition
//
// A 3x3 symmetric matrix needs a single Householder reflection H (acting on
// rows and columns 1 and 2) to become tridiagonal: T = H A H.  The implicit
// QL method with Wilkinson-style shifts then diagonalises T one eigenvalue at
// a time, each plane rotation being accumulated into z (which starts as H),
// so that A = z D zᵀ at the end.  The work is done in double precision: the
// 1e-6 relative convergence test is then never limited by float rounding.

namespace {

// Zero counts as positive, so a nonzero magnitude never turns into 0 here; the shift below divides
// by a sum that relies on this.
double signOf(double magnitude, double s) { return s >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude); }

} // namespace

bool phSymmetricEigen(const phMatrix3& a, int maxIterations, phMatrix3& eigenvalues, phMatrix3& rotation)
{
    double z[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; // z[row][column]
    double d[3];
    double e[3]; // e[i] couples rows i and i+1; e[2] is always 0

    // Householder step: reflect (a10, a20) onto the first axis.
    {
        double a10 = a(1, 0), a20 = a(2, 0);
        double norm = std::sqrt(a10 * a10 + a20 * a20);
        double t[3][3];
        // Averaging mirrored entries makes t exactly symmetric even if rounding left a slightly
        // uneven.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t[r][c] = 0.5 * (a(r, c) + a(c, r));
        // With a20 zero the matrix is already tridiagonal, and z stays the identity.
        if (a20 != 0.0 && norm > 0.0) {
            // Alpha takes the sign opposite to a10, so a10 - alpha adds magnitudes and loses no
            // digits. For (a10, a20) = (3, 4): alpha = -5, v = (0, 8, 4), vv = 80, and the
            // reflection maps (3, 4) to (-5, 0).
            double alpha = -signOf(norm, a10);
            double v[3] = {0.0, a10 - alpha, a20};
            double vv = v[1] * v[1] + v[2] * v[2];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) z[r][c] = (r == c ? 1.0 : 0.0) - 2.0 * v[r] * v[c] / vv;
            // t := H t H
            double ht[3][3], hth[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    double s = 0.0;
                    for (int k = 0; k < 3; ++k) s += z[r][k] * t[k][c];
                    ht[r][c] = s;
                }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    double s = 0.0;
                    for (int k = 0; k < 3; ++k) s += ht[r][k] * z[k][c];
                    hth[r][c] = s;
                }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) t[r][c] = hth[r][c];
        }
        // From here on only the diagonal and the couplings beside it are kept; the reflection has
        // cleared the corner entry up to rounding.
        for (int i = 0; i < 3; ++i) d[i] = t[i][i];
        e[0] = t[1][0];
        e[1] = t[2][1];
        e[2] = 0.0;
    }

    // Implicit QL with shifts.
    const int n = 3;
    for (int l = 0; l < n; ++l) {
        int iterations = 0;
        int m;
        do {
            // Finds the first negligible coupling from l on, so rows l..m form the block still to
            // be worked on. If m equals l, d[l] is already an eigenvalue. With no small coupling,
            // m stops at 2.
            for (m = l; m < n - 1; ++m) {
                double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) <= 1e-6 * dd) break;
            }
            if (m == l) break;
            // The count restarts for each l, so the limit applies per eigenvalue, not to the whole
            // solve.
            if (++iterations > maxIterations) return false;

            // e[l] cannot be zero here, since it just failed the convergence test. The shift d[l]
            // - e[l] / (g + signOf(r, g)) is an eigenvalue of the 2x2 block at l, and g becomes
            // d[m] minus it.
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::hypot(g, 1.0);
            g = d[m] - d[l] + e[l] / (g + signOf(r, g));
            double s = 1.0, c = 1.0, p = 0.0;
            int i;
            bool underflow = false;
            // The rotations run upwards from the bottom of the block, each one using the s, c, p
            // and g left by the one before, so the order cannot change.
            for (i = m - 1; i >= l; --i) {
                double f = s * e[i];
                double b = c * e[i];
                r = std::hypot(f, g);
                // The first rotation writes e[m], which lies outside the block; it is set back to
                // 0 once the sweep ends.
                e[i + 1] = r;
                if (r == 0.0) {
                    // The rotation is degenerate: deflate and start again.
                    d[i + 1] -= p;
                    e[m] = 0.0;
                    underflow = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                // Applies the same plane rotation to columns i and i + 1 of z, so column i keeps
                // matching d[i].
                for (int k = 0; k < n; ++k) {
                    f = z[k][i + 1];
                    z[k][i + 1] = s * z[k][i] + c * f;
                    z[k][i] = c * z[k][i] - s * f;
                }
            }
            // In a do-while, continue goes to the loop condition. m is greater than l here, so the
            // block is scanned again without the closing updates below.
            if (underflow) continue;
            // Worked case: d = 2, 2 with coupling 1 gives shift 1 and g = 1. The single rotation
            // yields p = 1, the lower value becomes 3, this line makes the upper one 1, and the
            // coupling drops to 0.
            d[l] -= p;
            e[l] = g;
            e[m] = 0.0;
        } while (m != l);
    }

    // Make the frame right-handed; an eigenvector's sign is free.
    double det = z[0][0] * (z[1][1] * z[2][2] - z[2][1] * z[1][2]) - z[0][1] * (z[1][0] * z[2][2] - z[2][0] * z[1][2]) +
                 z[0][2] * (z[1][0] * z[2][1] - z[2][0] * z[1][1]);
    if (det < 0.0)
        for (int k = 0; k < 3; ++k) z[k][2] = -z[k][2];

    // Values stay in the order the iteration left them, unsorted; a caller that needs the largest
    // must search for it.
    eigenvalues.setZero();
    for (int i = 0; i < 3; ++i) eigenvalues(i, i) = static_cast<float>(d[i]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation(r, c) = static_cast<float>(z[r][c]);
    return true;
}

// ---------------------------------------------------------------------------
// phQuaternion

phQuaternion::phQuaternion(float angle, const phVector4& axis)
{
    float s = std::sin(0.5f * angle);
    w = std::cos(0.5f * angle);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
}

namespace {

// Quaternion of the rotation whose entries are read through `at(r, c)`.
template <typename Entry>
void quaternionFromRotation(phQuaternion& q, Entry at)
{
    float trace = at(0, 0) + at(1, 1) + at(2, 2);
    // For a unit quaternion the trace is 4w² - 1, so s is 2|w| and at least 1 in this branch. The
    // identity has trace 3, s = 2 and w = 1.
    if (trace >= 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        q.w = 0.5f * s;
        float f = 0.5f / s;
        q.x = (at(2, 1) - at(1, 2)) * f;
        q.y = (at(0, 2) - at(2, 0)) * f;
        q.z = (at(1, 0) - at(0, 1)) * f;
        return;
    }
    // Build from the largest diagonal entry to keep s well away from zero.
    static constexpr int next[3] = {1, 2, 0};
    int i = 0;
    if (at(1, 1) > at(0, 0)) i = 1;
    if (at(2, 2) > at(i, i)) i = 2;
    // Cyclic order i, j, k keeps the signs of the differences below right for every choice of i.
    int j = next[i];
    int k = next[j];
    // Here s is twice the size of component i. A half turn about y has diagonal (-1, 1, -1): i =
    // 1, s = 2, so y = 1 and w = 0.
    float s = std::sqrt(at(i, i) - (at(j, j) + at(k, k)) + 1.0f);
    float v[3];
    v[i] = 0.5f * s;
    float f = 0.5f / s;
    q.w = (at(k, j) - at(j, k)) * f;
    v[j] = (at(j, i) + at(i, j)) * f;
    v[k] = (at(k, i) + at(i, k)) * f;
    q.x = v[0];
    q.y = v[1];
    q.z = v[2];
}

// Standard rotation matrix of a unit quaternion, written through `set`.
template <typename Setter>
void rotationFromQuaternion(const phQuaternion& q, Setter set)
{
    // The formulas hold only for unit length; another length would give a matrix that is not a
    // rotation.
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    set(0, 0, 1.0f - 2.0f * (yy + zz));
    set(1, 0, 2.0f * (xy + wz));
    set(2, 0, 2.0f * (xz - wy));
    set(0, 1, 2.0f * (xy - wz));
    set(1, 1, 1.0f - 2.0f * (xx + zz));
    set(2, 1, 2.0f * (yz + wx));
    set(0, 2, 2.0f * (xz + wy));
    set(1, 2, 2.0f * (yz - wx));
    set(2, 2, 1.0f - 2.0f * (xx + yy));
}

} // namespace

void phQuaternion::setFromMatrix3(const phMatrix3& r)
{
    quaternionFromRotation(*this, [&](int row, int c) { return r(row, c); });
}

void phQuaternion::setFromPackedRotation(const phPackedRotation& r)
{
    quaternionFromRotation(*this, [&](int row, int c) { return r(row, c); });
}

void phQuaternion::toMatrix3(phMatrix3& out) const
{
    rotationFromQuaternion(*this, [&](int r, int c, float v) { out(r, c) = v; });
}

void phQuaternion::toPackedRotation(phPackedRotation& out) const
{
    rotationFromQuaternion(*this, [&](int r, int c, float v) { out(r, c) = v; });
}

void phQuaternion::multiply(const phQuaternion& o, phQuaternion& out) const
{
    phQuaternion a = *this;
    out.w = a.w * o.w - a.x * o.x - a.y * o.y - a.z * o.z;
    out.x = a.w * o.x + a.x * o.w + a.y * o.z - a.z * o.y;
    out.y = a.w * o.y - a.x * o.z + a.y * o.w + a.z * o.x;
    out.z = a.w * o.z + a.x * o.y - a.y * o.x + a.z * o.w;
}

void phQuaternion::multiplyInverse(const phQuaternion& other, phQuaternion& out) const
{
    multiply(phQuaternion(other.w, -other.x, -other.y, -other.z), out);
}

float phQuaternion::getAngle() const
{
    // Clamp so that rounding just above 1 cannot produce a NaN.
    float c = std::min(1.0f, w > 0.0f ? w : -w);
    // c is |w|, so q and -q, which are the same rotation, give one angle: w = -0.5 yields 120
    // degrees, not 240.
    return 2.0f * std::acos(c);
}

phVector4 phQuaternion::getAxis() const
{
    // For a unit quaternion 1 - w² equals x² + y² + z², so this is the reciprocal length of the
    // vector part.
    float inv = 1.0f / std::sqrt(1.0f - w * w);
    // Matches getAngle, which also drops the sign of w, so that axis and angle together describe
    // this rotation.
    if (w < 0.0f) inv = -inv;
    return {x * inv, y * inv, z * inv};
}

phVector4 phQuaternion::rotate(const phVector4& v) const
{
    // v' = v + 2 w (u x v) + 2 u x (u x v), u = (x, y, z).
    phVector4 u{x, y, z};
    // Quarter turn about z applied to (1, 0, 0): t is (0, √2, 0), t * w is (0, 1, 0) and u x t is
    // (-1, 0, 0), summing to (0, 1, 0).
    phVector4 t = phCross(u, v) * 2.0f;
    return v + t * w + phCross(u, t);
}

void phQuaternion::normalize()
{
    float len = std::sqrt(w * w + x * x + y * y + z * z);
    // A zero quaternion has no direction and is left as it is, which avoids dividing by zero.
    if (len <= 0.0f) return;
    float inv = 1.0f / len;
    w *= inv;
    x *= inv;
    y *= inv;
    z *= inv;
}

// ---------------------------------------------------------------------------
// phTransform

void phTransform::setIdentity()
{
    rotation.setIdentity();
    translation[0] = translation[1] = translation[2] = 0.0f;
}

void phTransform::transformPositionInPlace(phVector4& p) const
{
    // transformPosition returns w = 0, so the caller's fourth component is saved and put back.
    float w = p.w;
    p = transformPosition(p);
    p.w = w;
}

void phTransform::transformDirectionInPlace(phVector4& v) const
{
    float w = v.w;
    v = transformDirection(v);
    v.w = w;
}

void phTransform::getInverse(phTransform& out) const
{
    // The copy keeps the source intact when out is this same transform, as in invert().
    const phTransform a = *this;
    // Undoes the translation in the rotated frame. For a quarter turn about z with t = (1, 0, 0)
    // the result is (0, 1, 0), the point the transform sends to the origin.
    phVector4 t = -a.rotation.transposeMultiplyVector(a.getTranslation());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation(r, c) = a.rotation(c, r);
    out.setTranslation(t);
}

void phTransform::invert() { getInverse(*this); }

// ---------------------------------------------------------------------------
// phAabb

void phAabb::includePoint(const phVector4& p)
{
    // On an empty box the FLT_MAX bounds lose every comparison with an ordinary point, so the
    // first point becomes both min and max.
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void phAabb::includeAabb(const phAabb& b)
{
    // Including an empty box changes nothing, for its reversed bounds never win.
    min = {std::min(min.x, b.min.x), std::min(min.y, b.min.y), std::min(min.z, b.min.z)};
    max = {std::max(max.x, b.max.x), std::max(max.y, b.max.y), std::max(max.z, b.max.z)};
}

bool phAabb::overlaps(const phAabb& b) const
{
    // The boxes are apart as soon as one axis separates them. An empty box fails against ordinary
    // boxes, as its min of FLT_MAX exceeds their max.
    return min.x <= b.max.x && b.min.x <= max.x && min.y <= b.max.y && b.min.y <= max.y && min.z <= b.max.z &&
           b.min.z <= max.z;
}
