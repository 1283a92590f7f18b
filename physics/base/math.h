// Physics maths: padded vectors, quaternions (real part first), 3x3 matrices
// kept as padded columns, rigid transforms and axis-aligned boxes.
//
// All arithmetic is single precision.  Vectors are four floats; the fourth
// component is carried along and ignored unless a caller says otherwise.
#pragma once

#include <cfloat>
#include <cmath>

// Position or direction padded to 16 bytes.  `w` is carried, never read by
// the operations below (they leave it 0 in results they build).
struct alignas(16) phVector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr phVector4() = default;
    constexpr phVector4(float x_, float y_, float z_, float w_ = 0.0f) : x(x_), y(y_), z(z_), w(w_) {}

    // Component i (0 = x .. 3 = w).
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

inline phVector4 operator+(const phVector4& a, const phVector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline phVector4 operator-(const phVector4& a, const phVector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline phVector4 operator-(const phVector4& a) { return {-a.x, -a.y, -a.z}; }
inline phVector4 operator*(const phVector4& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline phVector4 operator*(float s, const phVector4& a) { return {a.x * s, a.y * s, a.z * s}; }
inline phVector4& operator+=(phVector4& a, const phVector4& b)
{
    a = a + b;
    return a;
}
inline phVector4& operator-=(phVector4& a, const phVector4& b)
{
    a = a - b;
    return a;
}
inline phVector4& operator*=(phVector4& a, float s)
{
    a = a * s;
    return a;
}

// Three-component dot and cross products, lengths.
inline float phDot(const phVector4& a, const phVector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline phVector4 phCross(const phVector4& a, const phVector4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float phLengthSquared(const phVector4& a) { return phDot(a, a); }
inline float phLength(const phVector4& a) { return std::sqrt(phDot(a, a)); }
// a scaled to unit length; a zero vector is returned unchanged.
inline phVector4 phNormalize(const phVector4& a)
{
    float len = phLength(a);
    return len > 0.0f ? a * (1.0f / len) : a;
}

struct phMatrix3;

// Rotation packed as nine floats, column by column: entries (0,0), (1,0),
// (2,0), (0,1), ...
struct phPackedRotation {
    float m[9] = {};

    float& operator()(int r, int c) { return m[c * 3 + r]; }
    float operator()(int r, int c) const { return m[c * 3 + r]; }

    void setIdentity();
    // Copies the nine entries out of the padded columns of `a`.
    void setFromMatrix3(const phMatrix3& a);
    // out = R a (3 components).
    phVector4 multiplyVector(const phVector4& a) const;
    // out = Rᵀ a.
    phVector4 transposeMultiplyVector(const phVector4& a) const;
};

// 3x3 matrix as three padded columns; entry (r, c) is component r of
// column c.  The padding words are never written by the operations below.
struct alignas(16) phMatrix3 {
    phVector4 col[3];

    float& operator()(int r, int c) { return col[c][r]; }
    float operator()(int r, int c) const { return col[c][r]; }

    void setIdentity();
    void setZero();
    void setFromPackedRotation(const phPackedRotation& r);
    // The matrix M with M a = v x a.
    void setCrossProductMatrix(const phVector4& v);
    void transpose();

    // out = M v.
    phVector4 multiplyVector(const phVector4& v) const;
    // out = Mᵀ v.
    phVector4 transposeMultiplyVector(const phVector4& v) const;
    // out = this * b.  `out` may alias either operand.
    void multiply(const phMatrix3& b, phMatrix3& out) const;
    float determinant() const;
    // out = this⁻¹ by cofactors over the determinant; a singular matrix gives
    // non-finite entries (there is no test).  `out` may alias this.
    void getInverse(phMatrix3& out) const;
    void invert();
};

// out = R m, and the in-place form m := R m.
void phMultiply(const phPackedRotation& r, const phMatrix3& m, phMatrix3& out);
void phMultiplyInPlace(const phPackedRotation& r, phMatrix3& m);

// Eigen-decomposition of the symmetric matrix `a`: one Householder step to
// tridiagonal form, then implicit QL iterations with shifts per eigenvalue,
// at most `maxIterations` each.  On success `eigenvalues` holds the values
// on its diagonal (zero elsewhere) and the columns of `rotation` are the
// matching unit eigenvectors, forming a right-handed frame (determinant +1),
// so that a = rotation * eigenvalues * rotationᵀ.  Returns false when an
// eigenvalue does not converge within the limit; the outputs are then
// unspecified.
bool phSymmetricEigen(const phMatrix3& a, int maxIterations, phMatrix3& eigenvalues, phMatrix3& rotation);

// Rotation quaternion, real part first: angle a about unit axis u is
// {cos(a/2), sin(a/2) u}.
struct alignas(16) phQuaternion {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr phQuaternion() = default;
    constexpr phQuaternion(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}
    // Rotation by `angle` radians about the unit `axis`.
    phQuaternion(float angle, const phVector4& axis);

    void setFromMatrix3(const phMatrix3& r);
    void setFromPackedRotation(const phPackedRotation& r);
    void toMatrix3(phMatrix3& out) const;
    void toPackedRotation(phPackedRotation& out) const;

    // out = this x other (Hamilton product); `out` may alias either.
    void multiply(const phQuaternion& other, phQuaternion& out) const;
    // out = this x conj(other); for unit quaternions this times other⁻¹.
    void multiplyInverse(const phQuaternion& other, phQuaternion& out) const;
    // Rotation angle in [0, pi] for a unit quaternion.
    float getAngle() const;
    // Unit rotation axis, (x, y, z) / sqrt(1 - w²), negated when w < 0.  The
    // axis of an identity rotation (w = ±1) is undefined; the caller must not
    // ask for it.
    phVector4 getAxis() const;
    // Rotates v (3 components) by this unit quaternion.
    phVector4 rotate(const phVector4& v) const;
    void normalize();
};

// Rigid placement: p -> R p + t.  Twelve floats: the packed rotation, then
// the translation.
struct phTransform {
    phPackedRotation rotation;
    float translation[3] = {};

    void setIdentity();
    // out = this x other: rotation R1 R2, translation R1 t2 + t1.  `out` may
    // alias either operand.
    void multiply(const phTransform& other, phTransform& out) const;
    phVector4 transformPosition(const phVector4& p) const;
    void transformPositionInPlace(phVector4& p) const;
    phVector4 transformDirection(const phVector4& v) const;
    void transformDirectionInPlace(phVector4& v) const;
    // out = inverse: rotation Rᵀ, translation -Rᵀ t.  `out` may alias this.
    void getInverse(phTransform& out) const;
    void invert();
    phVector4 getTranslation() const { return {translation[0], translation[1], translation[2]}; }
    void setTranslation(const phVector4& t)
    {
        translation[0] = t.x;
        translation[1] = t.y;
        translation[2] = t.z;
    }
};

// The products used in every step, inline so that callers keep them in
// registers.
inline phVector4 phPackedRotation::multiplyVector(const phVector4& a) const
{
    return {m[0] * a.x + m[3] * a.y + m[6] * a.z, m[1] * a.x + m[4] * a.y + m[7] * a.z,
            m[2] * a.x + m[5] * a.y + m[8] * a.z};
}
inline phVector4 phPackedRotation::transposeMultiplyVector(const phVector4& a) const
{
    return {m[0] * a.x + m[1] * a.y + m[2] * a.z, m[3] * a.x + m[4] * a.y + m[5] * a.z,
            m[6] * a.x + m[7] * a.y + m[8] * a.z};
}
inline phVector4 phMatrix3::multiplyVector(const phVector4& v) const
{
    return col[0] * v.x + col[1] * v.y + col[2] * v.z;
}
inline phVector4 phMatrix3::transposeMultiplyVector(const phVector4& v) const
{
    return {phDot(col[0], v), phDot(col[1], v), phDot(col[2], v)};
}
inline void phMatrix3::multiply(const phMatrix3& b, phMatrix3& out) const
{
    const phVector4 c0 = multiplyVector(b.col[0]);
    const phVector4 c1 = multiplyVector(b.col[1]);
    const phVector4 c2 = multiplyVector(b.col[2]);
    for (int r = 0; r < 3; ++r) {
        out(r, 0) = c0[r];
        out(r, 1) = c1[r];
        out(r, 2) = c2[r];
    }
}
inline phVector4 phTransform::transformPosition(const phVector4& p) const
{
    return rotation.multiplyVector(p) + getTranslation();
}
inline phVector4 phTransform::transformDirection(const phVector4& v) const { return rotation.multiplyVector(v); }
inline void phTransform::multiply(const phTransform& other, phTransform& out) const
{
    const phTransform a = *this;
    const phTransform b = other;
    for (int c = 0; c < 3; ++c) {
        phVector4 col = a.rotation.multiplyVector({b.rotation(0, c), b.rotation(1, c), b.rotation(2, c)});
        out.rotation(0, c) = col.x;
        out.rotation(1, c) = col.y;
        out.rotation(2, c) = col.z;
    }
    out.setTranslation(a.rotation.multiplyVector(b.getTranslation()) + a.getTranslation());
}

// Axis-aligned box.  Empty is min = +FLT_MAX, max = -FLT_MAX on every axis.
struct alignas(16) phAabb {
    phVector4 min;
    phVector4 max;

    void setEmpty()
    {
        min = {FLT_MAX, FLT_MAX, FLT_MAX};
        max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    }
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    // Grows the box to hold point p.
    void includePoint(const phVector4& p);
    // Grows the box to hold box b.
    void includeAabb(const phAabb& b);
    // True when the boxes overlap on every axis (touching counts).
    bool overlaps(const phAabb& b) const;
};

constexpr float phPi = 3.14159265358979f;

// Constants ready before any code runs.
inline constexpr phQuaternion phIdentityQuaternion{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr phVector4 phZeroVector{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr phMatrix3 phZeroMatrix3{};
inline constexpr phMatrix3 phIdentityMatrix3{
    {phVector4{1.0f, 0.0f, 0.0f}, phVector4{0.0f, 1.0f, 0.0f}, phVector4{0.0f, 0.0f, 1.0f}}};
inline constexpr phTransform phIdentityTransform{{{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
                                                 {0.0f, 0.0f, 0.0f}};
