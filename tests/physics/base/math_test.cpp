/*
 * Checks quaternions, 3x3 matrices, rigid transforms, symmetric eigen decomposition and boxes
 * against results worked out by hand or against identities such as A times its inverse. Matrices
 * are written row by row through one builder and compared entry by entry, while quaternions are
 * compared up to sign because q and -q are the same rotation. Where an operation has two forms,
 * such as packed and unpacked or in place and copying, a test runs both and compares them. The
 * tests share only constants and stateless helpers, so they can run in any order.
 */
#include "physics/base/math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Absolute tolerance, meant for entries of about size 1, where neighbouring floats lie roughly
// 1e-7 apart. Checks on larger values or longer chains of products pass 1e-4 instead.
constexpr float kTol = 1e-5f;

// Prints w first, the same order as the brace initialisers in the tests. Six decimals are shown,
// so two values that differ by less than that can look equal in a failure message.
std::string str(const phQuaternion& q)
{
    return "{" + std::to_string(q.w) + ", " + std::to_string(q.x) + ", " + std::to_string(q.y) + ", " +
           std::to_string(q.z) + "}";
}

// Leaves w out, since a position or direction carries no meaning there. With tol 0 the components
// must be equal.
void expectVec(const phVector4& expected, const phVector4& got, float tol = kTol)
{
    EXPECT_NEAR(expected.x, got.x, tol);
    EXPECT_NEAR(expected.y, got.y, tol);
    EXPECT_NEAR(expected.z, got.z, tol);
}

// Reads through (row, column), so the padding word of each column is not compared. A failure names
// the entry, and the loop still goes on to the rest.
void expectMatrix(const phMatrix3& expected, const phMatrix3& got, float tol = kTol)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected(r, c), got(r, c), tol) << "entry (" << r << "," << c << ")";
}

// Builds a matrix from its rows as one would write it on paper.
phMatrix3 rows(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    // Writing through (row, column) hides that the matrix stores columns: rows(0, -1, 0, 1, 0, 0,
    // 0, 0, 1) ends up with col[0] = (0, 1, 0).
    phMatrix3 m;
    m(0, 0) = a;
    m(0, 1) = b;
    m(0, 2) = c;
    m(1, 0) = d;
    m(1, 1) = e;
    m(1, 2) = f;
    m(2, 0) = g;
    m(2, 1) = h;
    m(2, 2) = i;
    return m;
}

// One sign has to fit all four components. (0.7, 0, 0, 0.7) and (0.7, 0, 0, -0.7) turn in opposite
// directions and match under neither sign. The comparison is strict, so a tol of 0 would reject
// even equal quaternions.
bool sameRotation(const phQuaternion& a, const phQuaternion& b, float tol)
{
    auto near = [&](float s) {
        return std::fabs(a.w - s * b.w) < tol && std::fabs(a.x - s * b.x) < tol && std::fabs(a.y - s * b.y) < tol &&
               std::fabs(a.z - s * b.z) < tol;
    };
    return near(1.0f) || near(-1.0f);
}

// Both cos and sin of 45 degrees, the half angle of a 90 degree rotation, and also the components
// of the unit axis (1, 1, 0)/sqrt2.
const float kHalfSqrt2 = std::sqrt(0.5f);

// ---------------------------------------------------------------------------

TEST(PhysicsMathConstants, HoldIdentitiesAndEmptyBox)
{
    EXPECT_EQ(1.0f, phIdentityQuaternion.w);
    EXPECT_EQ(0.0f, phIdentityQuaternion.x + phIdentityQuaternion.y + phIdentityQuaternion.z);
    expectMatrix(rows(1, 0, 0, 0, 1, 0, 0, 0, 1), phIdentityMatrix3, 0.0f);
    expectMatrix(rows(0, 0, 0, 0, 0, 0, 0, 0, 0), phZeroMatrix3, 0.0f);
    phVector4 p{3, -4, 5};
    expectVec(p, phIdentityTransform.transformPosition(p), 0.0f);
    expectVec(phZeroVector, phVector4{}, 0.0f);

    phAabb box;
    box.min = {1, 2, 3};
    box.setEmpty();
    // An empty box is inside out, with min at +FLT_MAX and max at -FLT_MAX, so the first point
    // included replaces both bounds. The min set above must be overwritten.
    EXPECT_EQ(FLT_MAX, box.min.x);
    EXPECT_EQ(FLT_MAX, box.min.z);
    EXPECT_EQ(-FLT_MAX, box.max.y);
    EXPECT_TRUE(box.isEmpty());
}

// The trace separates the cases: 3 for the identity, 1 for the 90 degree turns, 0 for the 120
// degree turn and -1 for the 180 degree turns. At -1 w is zero and cannot be divided by, so the
// result has to come from the diagonal instead; the x+y case has a tie there (0, 0, -1).
TEST(PhysicsMathQuaternion, FromMatrixCoversEveryBranch)
{
    struct Case {
        const char* name;
        phMatrix3 m;
        phQuaternion expected;
    };
    const Case cases[] = {
        {"identity (trace 3)", rows(1, 0, 0, 0, 1, 0, 0, 0, 1), {1, 0, 0, 0}},
        {"90 deg about z", rows(0, -1, 0, 1, 0, 0, 0, 0, 1), {kHalfSqrt2, 0, 0, kHalfSqrt2}},
        {"-90 deg about x", rows(1, 0, 0, 0, 0, 1, 0, -1, 0), {kHalfSqrt2, -kHalfSqrt2, 0, 0}},
        {"180 deg about x (i = 0)", rows(1, 0, 0, 0, -1, 0, 0, 0, -1), {0, 1, 0, 0}},
        {"180 deg about y (i = 1)", rows(-1, 0, 0, 0, 1, 0, 0, 0, -1), {0, 0, 1, 0}},
        {"180 deg about z (i = 2)", rows(-1, 0, 0, 0, -1, 0, 0, 0, 1), {0, 0, 0, 1}},
        // 180 degrees about (1, 1, 0)/sqrt2: R = 2uuᵀ - I.
        {"180 deg about x+y", rows(0, 1, 0, 1, 0, 0, 0, 0, -1), {0, kHalfSqrt2, kHalfSqrt2, 0}},
        // 120 degrees about (1,1,1)/sqrt3 cycles x -> y -> z; trace 0 takes step 1.
        {"120 deg about diagonal", rows(0, 0, 1, 1, 0, 0, 0, 1, 0), {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        phQuaternion q;
        q.setFromMatrix3(c.m);
        EXPECT_TRUE(sameRotation(c.expected, q, kTol))
            << c.name << ": expected " << str(c.expected) << " got " << str(q);
        // Exact branch results for the 180 degree rotations (not just up to sign).
        if (c.expected.w == 0.0f) {
            // With w = 0 both signs are equally valid, and this pins the one with positive
            // components. The exact test on w is sound because it reads the literal from the
            // table, not a computed value.
            EXPECT_NEAR(c.expected.x, q.x, kTol) << c.name;
            EXPECT_NEAR(c.expected.y, q.y, kTol) << c.name;
            EXPECT_NEAR(c.expected.z, q.z, kTol) << c.name;
        }
        // The same rotation taken through the packed form. The tolerance of 1e-7 is about one
        // rounding step for values near 1, so both conversions must do practically the same
        // arithmetic.
        phPackedRotation packed;
        packed.setFromMatrix3(c.m);
        phQuaternion q2;
        q2.setFromPackedRotation(packed);
        EXPECT_TRUE(sameRotation(q, q2, 1e-7f)) << c.name << ": packed twin differs";
    }
}

TEST(PhysicsMathQuaternion, ToMatrixMatchesHandRotation)
{
    // 90 degrees about z sends x to y and y to -x.
    phQuaternion q(phPi / 2, phVector4{0, 0, 1});
    // The quaternion holds the half angle: w = z = 0.7071. That gives m(0,0) = 1 - 2zz = 0 and
    // m(1,0) = 2wz = 1.
    phMatrix3 m;
    q.toMatrix3(m);
    expectMatrix(rows(0, -1, 0, 1, 0, 0, 0, 0, 1), m);
    phPackedRotation p;
    q.toPackedRotation(p);
    // Column by column: (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // Word i is row i % 3 of column i / 3, so the -1 at word 3 is row 0 of column 1. A row by row
    // layout would swap it with the 1 at word 1.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected[i], p.m[i], kTol) << "packed word " << i;
    expectVec({0, 1, 0}, q.rotate({1, 0, 0}));
    expectVec({-1, 0, 0}, q.rotate({0, 1, 0}));
}

TEST(PhysicsMathQuaternion, MatrixRoundTripKeepsRotation)
{
    const phVector4 axes[] = {{1, 0, 0},
                              {0, 1, 0},
                              {0, 0, 1},
                              phNormalize({1, 2, 2}),
                              phNormalize({-3, 1, 0.5f}),
                              phNormalize({0.2f, -1, -4})};
    // Angles above pi have a negative w (4.0 gives cos 2 = -0.42), and the way back through the
    // matrix may return the other sign. Zero gives the identity for every axis, and phPi puts w
    // next to zero.
    const float angles[] = {0.0f, 0.3f, 1.5f, 2.9f, phPi, 4.0f, 6.0f};
    for (const phVector4& axis : axes)
        for (float angle : angles) {
            phQuaternion q(angle, axis);
            phMatrix3 m;
            q.toMatrix3(m);
            // The matrix must be a proper rotation.
            EXPECT_NEAR(1.0f, m.determinant(), 1e-4f);
            phQuaternion back;
            back.setFromMatrix3(m);
            EXPECT_TRUE(sameRotation(q, back, 2e-5f)) << "angle " << angle << ": " << str(q) << " -> " << str(back);
            // The rotated vector matches the quaternion's own rotation.
            phVector4 v{0.3f, -1.2f, 2.0f};
            // Two separate routes to the same vector. Its length is about 2.3 and errors from both
            // sides add up, hence the wider tolerance.
            expectVec(q.rotate(v), m.multiplyVector(v), 1e-4f);
        }
}

TEST(PhysicsMathQuaternion, ProductWithInverse)
{
    phQuaternion q(1.1f, phNormalize({1, -2, 0.5f}));
    phQuaternion out;
    q.multiplyInverse(q, out);
    EXPECT_TRUE(sameRotation(phIdentityQuaternion, out, kTol)) << str(out);
    EXPECT_NEAR(1.0f, out.w, kTol); // q q* is +1, never -1

    // Rotations about one axis: a x b⁻¹ is the rotation by (angle a - angle b).
    phVector4 axis = phNormalize({0, 3, 4});
    // Half angles subtract as well: 0.7 - 0.25 = 0.45, half of the expected 0.9.
    phQuaternion a(1.4f, axis), b(0.5f, axis);
    a.multiplyInverse(b, out);
    EXPECT_TRUE(sameRotation(phQuaternion(0.9f, axis), out, kTol)) << str(out);

    // (a x b⁻¹) x b = a, checked through the Hamilton product.
    phQuaternion c(2.0f, phNormalize({1, 1, 0})), back;
    // The axes of a and c differ, so these rotations do not commute and a swapped operand order
    // would show.
    a.multiplyInverse(c, out);
    out.multiply(c, back);
    EXPECT_TRUE(sameRotation(a, back, kTol)) << str(back);
}

TEST(PhysicsMathQuaternion, AngleAndAxis)
{
    struct Case {
        phQuaternion q;
        float angle;
        phVector4 axis;
        // False at angle zero, where no axis is defined; only the angle is checked then.
        bool hasAxis;
    };
    const phVector4 u = phNormalize({1, 2, 2});
    // Sine and cosine of the half angle, so the rotation is 1.2. For the negated quaternion a
    // plain 2 acos(w) would give 2 pi - 1.2 = 5.08, so the sign of w has to be folded away to get
    // 1.2.
    const float s = std::sin(0.6f), c = std::cos(0.6f);
    const Case cases[] = {
        {{1, 0, 0, 0}, 0.0f, {}, false},
        {{-1, 0, 0, 0}, 0.0f, {}, false},
        {{0, 1, 0, 0}, phPi, {1, 0, 0}, true},
        {{c, s * u.x, s * u.y, s * u.z}, 1.2f, u, true},
        // The negated quaternion is the same rotation: same angle and axis.
        {{-c, -s * u.x, -s * u.y, -s * u.z}, 1.2f, u, true},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(k.angle, k.q.getAngle(), 1e-5f) << str(k.q);
        if (k.hasAxis) {
            expectVec(k.axis, k.q.getAxis(), 1e-5f);
        }
    }
}

// ---------------------------------------------------------------------------

TEST(PhysicsMathMatrix, SettersLeavePaddingAlone)
{
    phMatrix3 m;
    // The padding differs per column (7, 8, 9), so a setter that clears it or moves whole columns
    // is caught after both calls.
    for (int c = 0; c < 3; ++c) m.col[c] = {9, 9, 9, 7.0f + c};
    m.setIdentity();
    expectMatrix(phIdentityMatrix3, m, 0.0f);
    m.setZero();
    expectMatrix(phZeroMatrix3, m, 0.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(7.0f + c, m.col[c].w);
}

TEST(PhysicsMathMatrix, CrossProductMatrixActsAsCross)
{
    // Small integers are exact in float, so tolerance 0 is fair. Row 0 is (0, -3, 2), which gives
    // -3*5 + 2*6 = -3.
    phMatrix3 m;
    m.setCrossProductMatrix({1, 2, 3});
    // (1,2,3) x (4,5,6) = (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4).
    expectVec({-3, 6, -3}, m.multiplyVector({4, 5, 6}), 0.0f);
    expectMatrix(rows(0, -3, 2, 3, 0, -1, -2, 1, 0), m, 0.0f);
}

TEST(PhysicsMathMatrix, ProductAndInverse)
{
    phMatrix3 a = rows(1, 2, 0, 0, 1, 0, 0, 0, 2);
    phMatrix3 b = rows(0, 1, 0, 3, 0, 1, 1, 1, 1);
    phMatrix3 ab;
    // Row 0 is 1*(0, 1, 0) + 2*(3, 0, 1) = (6, 1, 2). The swapped product would start with (0, 1,
    // 0), so the operand order is tested too.
    a.multiply(b, ab);
    // Row i of AB = sum over k of a(i,k) * row k of B.
    expectMatrix(rows(6, 1, 2, 3, 0, 1, 2, 2, 2), ab, 0.0f);

    phMatrix3 inv;
    a.getInverse(inv);
    expectMatrix(rows(1, -2, 0, 0, 1, 0, 0, 0, 0.5f), inv);

    // A general matrix: det = 2(0*... ) computed by hand below, A A⁻¹ = I.
    phMatrix3 g = rows(2, -1, 0, -1, 2, -1, 0, -1, 2); // det = 4
    // Expanded along row 0: 2*(2*2 - 1) + 1*(-1*2 - 0) = 6 - 2 = 4.
    EXPECT_NEAR(4.0f, g.determinant(), kTol);
    // Work on a copy, because invert overwrites its object and g is needed again for the product.
    phMatrix3 gi = g;
    gi.invert(); // in place
    // Inverse of the 1D Laplacian: (1/4) [[3,2,1],[2,4,2],[1,2,3]].
    expectMatrix(rows(0.75f, 0.5f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, 0.5f, 0.75f), gi);
    phMatrix3 id;
    g.multiply(gi, id);
    expectMatrix(phIdentityMatrix3, id);

    // Packed rotation times matrix, both forms.
    phPackedRotation r;
    phQuaternion(phPi / 2, phVector4{0, 0, 1}).toPackedRotation(r);
    phMatrix3 rm;
    phMultiply(r, b, rm);
    // Rotating each column by 90 deg about z: (x, y, z) -> (-y, x, z).
    expectMatrix(rows(-3, 0, -1, 0, 1, 0, 1, 1, 1), rm);
    // Overwrites b, so it has to come after the copying form has read it. Tolerance 0 asks for the
    // same rounding in both.
    phMultiplyInPlace(r, b);
    expectMatrix(rm, b, 0.0f);
}

// ---------------------------------------------------------------------------

phTransform makeTransform(float angle, const phVector4& axis, const phVector4& t)
{
    // A point is rotated first and moved afterwards, so t is given in the target frame and is not
    // rotated.
    phTransform x;
    phQuaternion(angle, axis).toPackedRotation(x.rotation);
    x.setTranslation(t);
    return x;
}

TEST(PhysicsMathTransform, MapsPositionsAndDirections)
{
    phTransform x = makeTransform(phPi / 2, {0, 0, 1}, {1, 2, 3});
    // (1,0,0) rotates to (0,1,0), then moves by (1,2,3).
    expectVec({1, 3, 3}, x.transformPosition({1, 0, 0}));
    expectVec({0, 1, 0}, x.transformDirection({1, 0, 0}));
    // The 42 marks the w word: mapping a position in place must leave it as it was.
    phVector4 p{1, 0, 0, 42.0f};
    x.transformPositionInPlace(p);
    expectVec({1, 3, 3}, p);
    EXPECT_EQ(42.0f, p.w);
    phVector4 d{0, 1, 0};
    x.transformDirectionInPlace(d);
    expectVec({-1, 0, 0}, d);
    expectVec({1, 2, 3}, x.getTranslation(), 0.0f);
}

TEST(PhysicsMathTransform, ComposesAndInverts)
{
    // Different axes and non-zero translations, so a composition in the wrong order gives another
    // point.
    phTransform a = makeTransform(0.7f, phNormalize({1, 2, 3}), {4, -1, 2});
    phTransform b = makeTransform(2.1f, phNormalize({-1, 0, 2}), {0.5f, 3, -2});
    phVector4 p{0.25f, -3, 1.5f};

    // (a x b) p = a (b p).
    phTransform ab;
    a.multiply(b, ab);
    expectVec(a.transformPosition(b.transformPosition(p)), ab.transformPosition(p), 1e-4f);

    // a⁻¹ x a = identity.
    phTransform inv, id;
    // The inverse has to undo the move before the rotation, so its translation is not simply the
    // negated one. The product below checks both parts together.
    a.getInverse(inv);
    inv.multiply(a, id);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(phIdentityTransform.rotation.m[i], id.rotation.m[i], kTol);
    expectVec(phZeroVector, id.getTranslation(), 1e-5f);
    expectVec(p, inv.transformPosition(a.transformPosition(p)), 1e-4f);

    // The in-place forms agree with the copying ones, aliasing included.
    phTransform c = a;
    c.invert();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inv.rotation.m[i], c.rotation.m[i]);
    expectVec(inv.getTranslation(), c.getTranslation(), 0.0f);
    c = a;
    // Here c is both left operand and output. Writing result words before all inputs are read
    // would spoil the later ones, and the exact comparison with ab would show it.
    c.multiply(b, c);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ab.rotation.m[i], c.rotation.m[i]);
    expectVec(ab.getTranslation(), c.getTranslation(), 0.0f);
}

// ---------------------------------------------------------------------------

// Checks that `rotation` is orthonormal and right-handed, that its columns
// are eigenvectors and that rotation * D * rotationᵀ gives back `a`.
void checkEigen(const char* name, const phMatrix3& a, float expected0, float expected1, float expected2)
{
    phMatrix3 d, r;
    // A failed ASSERT leaves only this helper, so the remaining matrices are still checked. The 32
    // is the iteration limit.
    ASSERT_TRUE(phSymmetricEigen(a, 32, d, r)) << name;
    float got[3] = {d(0, 0), d(1, 1), d(2, 2)};
    float want[3] = {expected0, expected1, expected2};
    // The order of the eigenvalues is left open, so both lists are sorted. Which value belongs to
    // which column is checked further down with the unsorted d.
    std::sort(got, got + 3);
    std::sort(want, want + 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(want[i], got[i], 1e-4f) << name << " eigenvalue " << i;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j) {
                // Exactly zero, not merely small: callers get a true diagonal matrix.
                EXPECT_EQ(0.0f, d(i, j)) << name;
            }

    phMatrix3 rt = r;
    rt.transpose();
    phMatrix3 rtr;
    rt.multiply(r, rtr);
    expectMatrix(phIdentityMatrix3, rtr, 1e-5f);
    // A reflection also passes the orthonormal check above, but has determinant -1.
    EXPECT_NEAR(1.0f, r.determinant(), 1e-5f) << name;

    // Tests a r = lambda r rather than fixed axes, because a column's sign is free and repeated
    // eigenvalues allow any orthonormal basis of their space.
    for (int c = 0; c < 3; ++c) expectVec(r.col[c] * d(c, c), a.multiplyVector(r.col[c]), 1e-4f);

    phMatrix3 rd, back;
    r.multiply(d, rd);
    rd.multiply(rt, back);
    expectMatrix(a, back, 1e-4f);
}

TEST(PhysicsMathEigen, DecomposesKnownSymmetricMatrices)
{
    checkEigen("diagonal", rows(3, 0, 0, 0, 1, 0, 0, 0, 2), 3, 1, 2);
    checkEigen("zero", rows(0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 0);
    checkEigen("triple eigenvalue", rows(5, 0, 0, 0, 5, 0, 0, 0, 5), 5, 5, 5);
    // [[2,1],[1,2]] has eigenvalues 1 and 3; the third axis is already apart.
    checkEigen("already tridiagonal", rows(2, 1, 0, 1, 2, 0, 0, 0, 3), 1, 3, 3);
    // 1D Laplacian: 2 - sqrt2, 2, 2 + sqrt2.
    checkEigen("laplacian", rows(2, -1, 0, -1, 2, -1, 0, -1, 2), 2 - std::sqrt(2.0f), 2, 2 + std::sqrt(2.0f));
    // All-ones matrix: 3 and a double 0.
    checkEigen("ones", rows(1, 1, 1, 1, 1, 1, 1, 1, 1), 3, 0, 0);

    // Rotated diagonals R D Rᵀ, with distinct and with repeated eigenvalues.
    struct Case {
        const char* name;
        float d0, d1, d2;
        float angle;
        phVector4 axis;
    };
    // The last case spreads the values by a factor of 400. The tolerance is absolute: 1e-4 is a
    // thousandth of 0.1, but only some 26 float steps at 40.
    const Case cases[] = {
        {"rotated distinct", 1, 4, 9, 0.8f, phNormalize({1, 2, 3})},
        {"rotated repeated", 2, 2, 5, 1.9f, phNormalize({-2, 1, 0.5f})},
        {"rotated with negative", -3, 0.5f, 7, 2.7f, phNormalize({0, 1, 1})},
        {"rotated inertia-like", 0.1f, 0.1f, 40, 0.4f, phNormalize({1, 0, 0.2f})},
    };
    for (const Case& c : cases) {
        phMatrix3 rot, diag = rows(c.d0, 0, 0, 0, c.d1, 0, 0, 0, c.d2), tmp, a, rt;
        phQuaternion(c.angle, c.axis).toMatrix3(rot);
        rt = rot;
        rt.transpose();
        rot.multiply(diag, tmp);
        // The products are rounded, so a may be symmetric only to within a few float steps.
        tmp.multiply(rt, a);
        checkEigen(c.name, a, c.d0, c.d1, c.d2);
    }
}

TEST(PhysicsMathEigen, ReportsIterationLimit)
{
    // Required as outputs, but only the return value is checked here.
    phMatrix3 d, r;
    // A coupled matrix cannot converge without a single QL iteration.
    EXPECT_FALSE(phSymmetricEigen(rows(2, -1, 0, -1, 2, -1, 0, -1, 2), 0, d, r));
    // A diagonal matrix needs none.
    EXPECT_TRUE(phSymmetricEigen(rows(1, 0, 0, 0, 2, 0, 0, 0, 3), 0, d, r));
}

// ---------------------------------------------------------------------------

TEST(PhysicsMathAabb, GrowsAndOverlaps)
{
    phAabb a;
    // Must come before the first point; otherwise the old bounds would stay part of the box.
    a.setEmpty();
    a.includePoint({1, -2, 3});
    a.includePoint({-1, 4, 3});
    expectVec({-1, -2, 3}, a.min, 0.0f);
    expectVec({1, 4, 3}, a.max, 0.0f);
    // Both points have z = 3, so the box has no thickness there. A flat box still counts as
    // non-empty.
    EXPECT_FALSE(a.isEmpty());

    struct Case {
        phVector4 min, max;
        bool overlaps;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0.5f, 0.5f, 3.5f}, true},
        {{1, 4, 3}, {2, 5, 4}, true},       // touching at a corner
        {{1.01f, 0, 0}, {2, 1, 4}, false},  // apart on x only
        {{-5, -5, 3.5f}, {5, 5, 6}, false}, // apart on z only
    };
    for (const Case& c : cases) {
        phAabb b;
        b.min = c.min;
        b.max = c.max;
        // Asked both ways round, since overlap must not depend on which box is the caller. Bounds
        // are inclusive: sharing just the corner (1, 4, 3) counts.
        EXPECT_EQ(c.overlaps, a.overlaps(b));
        EXPECT_EQ(c.overlaps, b.overlaps(a));
    }
    phAabb empty;
    empty.setEmpty();
    EXPECT_FALSE(a.overlaps(empty));
    phAabb u = empty;
    // Growing an empty box by another gives exactly that other box, so a union can start from
    // empty without a special case.
    u.includeAabb(a);
    expectVec(a.min, u.min, 0.0f);
    expectVec(a.max, u.max, 0.0f);
}

} // namespace
