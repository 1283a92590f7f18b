// Matrices, vectors, table square roots and bounding boxes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "render/core/error.h"
#include "render/core/matrix.h"
#include "tests/render/core/math_fixture.h"

namespace {

// Absolute tolerance for plain float arithmetic on small values. Tests that go through
// GrMatrixRotate allow 1e-3 instead, and copied values are compared with 0.
constexpr float kEps = 1e-5f;
// The table roots resolve 11 mantissa bits of the rounded input: about one
// part in 8000 after the square root halves the relative error.
constexpr float kTableRelError = 2e-4f;

// Comparing bit patterns is stricter than comparing floats: it also tells 0 from -0.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// An eps of 0 demands equal components, which suits values that were copied rather than computed.
void ExpectV3(const GrV3d& got, const GrV3d& want, float eps, const char* what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

GrMatrix Make(GrV3d right, GrV3d up, GrV3d at, GrV3d pos, std::uint32_t flags)
{
    GrMatrix m;
    // Clears the whole struct, any padding included, because several tests compare matrices with
    // memcmp.
    std::memset(&m, 0, sizeof(m));
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = pos;
    m.flags = flags;
    return m;
}

// Carries the identity flag as well as the orthonormal one. The library acts on that flag without
// looking at the contents.
GrMatrix Identity() { return Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, grMATRIXIDENTITY | grMATRIXORTHONORMAL); }

// Applies m to a point by the row-vector rule, independently of the library.
GrV3d Apply(const GrMatrix& m, const GrV3d& p)
{
    // The rows are the images of the axes, and pos is added once. With points on the left, the
    // product of A and B applies A first.
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}

// Rodrigues' rotation of v about unit k by angle a (right-handed).
GrV3d Rodrigues(const GrV3d& v, const GrV3d& k, float a)
{
    // Sums v * cos, (k x v) * sin and k * (k . v) * (1 - cos), and k must have length 1. For v =
    // (1, 0, 0), k = (0, 0, 1) and a quarter turn, k x v is (0, 1, 0), which is also the result.
    const float c = std::cos(a), s = std::sin(a), kv = k.x * v.x + k.y * v.y + k.z * v.z;
    const GrV3d kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return {v.x * c + kxv.x * s + k.x * kv * (1 - c), v.y * c + kxv.y * s + k.y * kv * (1 - c),
            v.z * c + kxv.z * s + k.z * kv * (1 - c)};
}

using MatrixTest = MathFixture;

// ---- Table square roots ------------------------------------------------------

TEST_F(MatrixTest, TableRootsAreExactAtTableSamplesScaledByPowersOfFour)
{
    // 1.0, 1.5 and 2.0 are sample points of the tables; multiplying by 4^k
    // only moves the exponent, so the lookups reproduce the rounded roots.
    const float samples[] = {1.0f, 1.5f, 2.0f, 3.0f};
    // These are 4 to the powers 0, 1, -1 and 10. A factor of 4^k scales the root by exactly 2^k,
    // so the mantissa of the answer must not change.
    const float scales[] = {1.0f, 4.0f, 0.25f, 1024.0f * 1024.0f};
    for (float sample : samples) {
        for (float scale : scales) {
            const float x = sample * scale;
            // The reference is computed in double and rounded to float once, and the table must
            // give the same bits.
            EXPECT_EQ(Bits(GrSqrt(x)), Bits(static_cast<float>(std::sqrt(double(x))))) << "sqrt " << x;
            EXPECT_EQ(Bits(GrInvSqrt(x)), Bits(static_cast<float>(1.0 / std::sqrt(double(x))))) << "1/sqrt " << x;
        }
    }
}

TEST_F(MatrixTest, TableRootsStayWithinTheirPrecisionEverywhere)
{
    // The values sit just beside powers of two, where the table lookup changes exponent, and also
    // cover very small and very large magnitudes.
    const float inputs[] = {1e-6f, 0.3f, 0.999f, 1.0005f, 1.9999f, 2.7f, 3.99f, 10.0f, 12345.678f, 6.02e20f};
    for (float x : inputs) {
        const double root = std::sqrt(double(x));
        // Multiplying by the root makes the tolerance relative: for 12345.678 the root is about
        // 111.1, so about 0.022 is allowed.
        EXPECT_NEAR(GrSqrt(x), root, root * kTableRelError) << x;
        EXPECT_NEAR(GrInvSqrt(x), 1.0 / root, kTableRelError / root) << x;
    }
    EXPECT_EQ(GrSqrt(0.0f), 0.0f);
    // Zero gives zero rather than infinity, so callers can use the result without a test of their
    // own.
    EXPECT_EQ(GrInvSqrt(0.0f), 0.0f);
}

TEST_F(MatrixTest, LengthsAndNormalize)
{
    // The squares add up to 9 + 16 + 144 = 169, so the exact length is 13. The 2D vector below
    // gives 36 + 64 = 100 and length 10.
    const GrV3d v{3, 4, 12};
    EXPECT_NEAR(GrV3dLength(&v), 13.0f, 13.0f * kTableRelError);
    const GrV2d w{6, 8};
    EXPECT_NEAR(GrV2dLength(&w), 10.0f, 10.0f * kTableRelError);
    const GrV3d zero{0, 0, 0};
    EXPECT_EQ(GrV3dLength(&zero), 0.0f);

    GrV3d n{3, 4, 12};
    // The return value is the length before normalizing, even when the output is the input itself.
    EXPECT_NEAR(GrV3dNormalize(&n, &n), 13.0f, 13.0f * kTableRelError);
    ExpectV3(n, {3.0f / 13, 4.0f / 13, 12.0f / 13}, kTableRelError, "in place");
    const GrError none = TakeError();
    // This is the code TakeError gives when nothing failed. The cast is there because the top bit
    // makes the signed value negative.
    EXPECT_EQ(static_cast<std::uint32_t>(none.errorCode), 0x80000000u);
}

TEST_F(MatrixTest, NormalizingZeroLeavesZeroAndError25)
{
    // Starts at 7 so that the zeros found later must have been written by the call.
    GrV3d out{7, 7, 7};
    const GrV3d zero{0, 0, 0};
    EXPECT_EQ(GrV3dNormalize(&out, &zero), 0.0f);
    ExpectV3(out, {0, 0, 0}, 0.0f, "zero");
    const GrError e = TakeError();
    // Unlike the failures of GrMatrixInvert, which carry pluginID 0 and a code with the top bit
    // set, this one has pluginID 1 and a small code.
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(e.errorCode, 25);
}

// ---- Multiply ------------------------------------------------------------------

TEST_F(MatrixTest, MultiplyByIdentityFlaggedOperandCopiesTheOtherExactly)
{
    // The other operand is copied bit for bit, flags included, even when the
    // flags are wrong about its contents.
    const GrMatrix odd = Make({1, 2, 3}, {4, 5, 6}, {7, 8, 9.5f}, {-1, -2, -3}, grMATRIXNORMAL | 0x40);
    const GrMatrix id = Identity();
    GrMatrix out;
    EXPECT_EQ(GrMatrixMultiply(&out, &id, &odd), &out);
    // The byte comparison covers the flags too: the result takes the other operand's flags and not
    // the AND of both.
    EXPECT_EQ(std::memcmp(&out, &odd, sizeof(out)), 0);
    // The shortcut has to work with the identity on either side.
    GrMatrixMultiply(&out, &odd, &id);
    EXPECT_EQ(std::memcmp(&out, &odd, sizeof(out)), 0);
}

TEST_F(MatrixTest, MultiplyAppliesAThenBAndAndsTheFlags)
{
    // a: quarter turn about z then move by (1, 2, 3); b: scale (2, 3, 4) then move by (10, 0, 0).
    const GrMatrix a = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, grMATRIXORTHONORMAL);
    const GrMatrix b = Make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {10, 0, 0}, grMATRIXORTHOGONAL | 0x40);
    GrMatrix out;
    GrMatrixMultiply(&out, &a, &b);
    ExpectV3(out.right, {0, 3, 0}, kEps, "right");
    ExpectV3(out.up, {-2, 0, 0}, kEps, "up");
    ExpectV3(out.at, {0, 0, 4}, kEps, "at");
    // The position goes through b like any point: (1, 2, 3) is scaled to (2, 6, 12) and then moved
    // by 10 along x.
    ExpectV3(out.pos, {12, 6, 12}, kEps, "pos");
    // A flag survives if both operands have it. The orthonormal flags contain the orthogonal ones,
    // while 0x40 is set in b alone and drops out.
    EXPECT_EQ(out.flags, grMATRIXORTHOGONAL);

    // Writing into an operand gives the same product.
    GrMatrix inPlace = a;
    // An operand may also be the output, so the product must not read a row it has already
    // overwritten.
    GrMatrixMultiply(&inPlace, &inPlace, &b);
    ExpectV3(inPlace.pos, {12, 6, 12}, kEps, "in place");
    for (const GrV3d p : {GrV3d{1, 0, 0}, GrV3d{0.5f, -2, 3}}) {
        // Checks the order of composition without relying on hand values: transforming by the
        // product equals transforming by a, then by b.
        ExpectV3(Apply(out, p), Apply(b, Apply(a, p)), kEps, "b(a(p))");
    }
}

// A global, because the hook is a plain function pointer with no argument for user data.
int gHookCalls = 0;
// Fills in pos and leaves the other rows as they were. No default product in the test gives 42, so
// the mark proves the hook ran.
void MarkingMultiply(GrMatrix* out, const GrMatrix*, const GrMatrix*)
{
    ++gHookCalls;
    out->pos = {42, 42, 42};
}

TEST_F(MatrixTest, MultiplyHookIsUsedAndNullRestoresTheDefault)
{
    // Neither operand is flagged as identity, so the product cannot be answered by copying one of
    // them.
    const GrMatrix a = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, 0);
    const GrMatrix b = Make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {10, 0, 0}, 0);
    gHookCalls = 0;
    GrMatrix out;
    GrMatrixSetMultiplyFunction(MarkingMultiply);
    GrMatrixMultiply(&out, &a, &b);
    EXPECT_EQ(gHookCalls, 1);
    ExpectV3(out.pos, {42, 42, 42}, 0, "hook");

    const GrV3d z{0, 0, 1};
    GrMatrix rotated = b;
    // Uses a combining mode on an unflagged matrix, since replacing, or rotating an
    // identity-flagged matrix, needs no product.
    GrMatrixRotate(&rotated, &z, 90, grCOMBINEPOSTCONCAT);
    EXPECT_EQ(gHookCalls, 2) << "rotation combines through the hook";

    // Null puts the built-in multiply back. The count staying at 2 shows that the hook is no
    // longer called.
    GrMatrixSetMultiplyFunction(nullptr);
    GrMatrixMultiply(&out, &a, &b);
    EXPECT_EQ(gHookCalls, 2);
    ExpectV3(out.pos, {12, 6, 12}, kEps, "default");
}

// ---- Invert --------------------------------------------------------------------

TEST_F(MatrixTest, InvertUndoesTheMatrix)
{
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    struct Case {
        const char* name;
        GrMatrix m;
        // Flags expected on the inverse. The third case is rigid in fact but not flagged so, and
        // its inverse stays unflagged: inverting trusts the flags and does not measure.
        std::uint32_t flags;
    } cases[] = {
        {"rigid", Make({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {4, -5, 6}, grMATRIXORTHONORMAL), grMATRIXORTHONORMAL},
        {"scaled and sheared", Make({2, 0, 0}, {1, 4, 0}, {0, 1, 0.5f}, {2, 4, 1}, 0), 0},
        {"rigid but unflagged", Make({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {4, -5, 6}, 0), 0},
    };
    for (const Case& k : cases) {
        GrMatrix inv;
        ASSERT_EQ(GrMatrixInvert(&inv, &k.m), &inv) << k.name;
        EXPECT_EQ(inv.flags, k.flags) << k.name;
        for (const GrV3d p : {GrV3d{0, 0, 0}, GrV3d{1, 2, 3}, GrV3d{-7, 0.5f, 2}}) {
            // Applies the inverse after the matrix and expects the starting point. The tolerance
            // is wider than kEps because the errors of the inversion and of two transforms add up.
            ExpectV3(Apply(inv, Apply(k.m, p)), p, 1e-4f, k.name);
        }
    }
}

TEST_F(MatrixTest, InvertOfDiagonalMatchesHandValues)
{
    // diag(2, 4, 0.5) then move by (2, 4, 1): inverse diag(0.5, 0.25, 2), pos -(1, 1, 2).
    GrMatrix m = Make({2, 0, 0}, {0, 4, 0}, {0, 0, 0.5f}, {2, 4, 1}, 0);
    // Input and output are the same matrix, so the position must be worked out from the old values
    // before they are lost.
    GrMatrixInvert(&m, &m);
    ExpectV3(m.right, {0.5f, 0, 0}, kEps, "right");
    ExpectV3(m.up, {0, 0.25f, 0}, kEps, "up");
    ExpectV3(m.at, {0, 0, 2}, kEps, "at");
    ExpectV3(m.pos, {-1, -1, -2}, kEps, "pos");
}

TEST_F(MatrixTest, InvertOfIdentityFlaggedCopies)
{
    GrMatrix m = Identity();
    m.pos = {9, 9, 9}; // contents the flag does not vouch for are copied, not examined
    GrMatrix out;
    GrMatrixInvert(&out, &m);
    // The result still holds 9 where a computed inverse would hold -9. Code that edits an
    // identity-flagged matrix therefore has to clear the flag, as GrMatrixUpdate does, before
    // inverting.
    EXPECT_EQ(std::memcmp(&out, &m, sizeof(m)), 0);
}

TEST_F(MatrixTest, InvertOfSingularMatrixFailsAndLeavesOutputAlone)
{
    const GrMatrix singular[] = {
        Make({1, 2, 3}, {2, 4, 6}, {0, 0, 1}, {1, 1, 1}, 0), // two parallel rows
        Make({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, 0), // flattened onto a plane
        Make({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, 0),
    };
    for (const GrMatrix& m : singular) {
        // The fill of 7 and the odd flag value make any partial write visible, so a caller can
        // rely on its old contents after a failure.
        GrMatrix out = Make({7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}, 0x77);
        const GrMatrix before = out;
        EXPECT_EQ(GrMatrixInvert(&out, &m), nullptr);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
        const GrError e = TakeError();
        EXPECT_EQ(e.pluginID, 0);
        // The same code is reported for a rotation about an axis of zero length.
        EXPECT_EQ(static_cast<std::uint32_t>(e.errorCode), 0x80000016u);
    }
}

// ---- Rotate, scale, translate --------------------------------------------------

TEST_F(MatrixTest, RotationRowsAreTheImagesOfTheAxes)
{
    // Already of unit length, as the unit-axis function requires: 1/9 + 4/9 + 4/9 = 1.
    const GrV3d axis{1.0f / 3, 2.0f / 3, 2.0f / 3};
    const float angle = 1.0471976f; // 60 degrees
    GrMatrix m = Identity();
    // Takes 1 - cos and sin instead of the angle, here 0.5 and about 0.866. Replacing means the
    // old contents of m do not matter.
    GrMatrixRotateUnitAxis(&m, &axis, 1 - std::cos(angle), std::sin(angle), grCOMBINEREPLACE);
    // Sending (1, 0, 0) through the matrix picks out the right row, so each row can be compared
    // with the rotated axis on its own.
    ExpectV3(m.right, Rodrigues({1, 0, 0}, axis, angle), kEps, "right");
    ExpectV3(m.up, Rodrigues({0, 1, 0}, axis, angle), kEps, "up");
    ExpectV3(m.at, Rodrigues({0, 0, 1}, axis, angle), kEps, "at");
    ExpectV3(m.pos, {0, 0, 0}, 0, "pos");
    EXPECT_EQ(m.flags, grMATRIXORTHONORMAL);

    // Degrees and any axis length: the same turn about (0, 0, 5).
    const GrV3d longZ{0, 0, 5};
    // The axis of length 5 is normalized inside the call, hence the wider tolerance on the
    // results.
    GrMatrixRotate(&m, &longZ, 90, grCOMBINEREPLACE);
    ExpectV3(m.right, {0, 1, 0}, 1e-3f, "z right");
    ExpectV3(m.up, {-1, 0, 0}, 1e-3f, "z up");
}

TEST_F(MatrixTest, RotationCombinesBeforeOrAfterTheMatrix)
{
    const GrV3d z{0, 0, 1};
    const GrV3d move{1, 0, 0};
    struct Case {
        const char* name;
        GrOpCombineType combine;
        GrV3d pos; // where the origin ends up
    } cases[] = {
        {"replace", grCOMBINEREPLACE, {0, 0, 0}},
        {"rotate then move", grCOMBINEPRECONCAT, {1, 0, 0}},
        {"move then rotate", grCOMBINEPOSTCONCAT, {0, 1, 0}},
    };
    for (const Case& k : cases) {
        GrMatrix m = Identity();
        // Gives a matrix that moves by 1 along x and is no longer flagged as identity, so the
        // combine modes below really have something to combine with.
        GrMatrixTranslate(&m, &move, grCOMBINEREPLACE);
        ASSERT_EQ(m.flags, grMATRIXORTHONORMAL);
        EXPECT_EQ(GrMatrixRotate(&m, &z, 90, k.combine), &m) << k.name;
        ExpectV3(m.right, {0, 1, 0}, 1e-3f, k.name);
        // Rotating first leaves the origin in place and the move takes it to (1, 0, 0). Moving
        // first puts it at (1, 0, 0), which the quarter turn carries to (0, 1, 0).
        ExpectV3(m.pos, k.pos, 1e-3f, k.name);
        // Both factors are orthonormal, so the flags survive in all three modes.
        EXPECT_EQ(m.flags, grMATRIXORTHONORMAL) << k.name;
    }

    // An identity-flagged matrix is replaced by the pure rotation.
    GrMatrix id = Identity();
    GrMatrixRotate(&id, &z, 90, grCOMBINEPRECONCAT);
    EXPECT_EQ(id.flags, grMATRIXORTHONORMAL);
    ExpectV3(id.pos, {0, 0, 0}, 0, "identity pos");
    ExpectV3(id.up, {-1, 0, 0}, 1e-3f, "identity up");
}

TEST_F(MatrixTest, BadCombineOrAxisFailsWithoutTouchingTheMatrix)
{
    const GrMatrix base = Make({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, 0x40);
    struct Case {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to, so that calls with
        // different arguments fit in one table.
        GrMatrix* (*call)(GrMatrix*);
        std::uint32_t code;
    } cases[] = {
        {"rotate",
         [](GrMatrix* m) {
             const GrV3d a{0, 1, 0};
             // Values outside the three combine modes have to be refused before the matrix is
             // written.
             return GrMatrixRotate(m, &a, 30, GrOpCombineType(3));
         },
         0x80000003u},
        {"scale",
         [](GrMatrix* m) {
             const GrV3d s{2, 2, 2};
             return GrMatrixScale(m, &s, GrOpCombineType(-1));
         },
         0x80000003u},
        {"translate",
         [](GrMatrix* m) {
             const GrV3d t{2, 2, 2};
             return GrMatrixTranslate(m, &t, GrOpCombineType(7));
         },
         0x80000003u},
        {"zero axis",
         [](GrMatrix* m) {
             const GrV3d a{0, 0, 0};
             // The combine mode is valid here, so the axis alone causes the failure. It has a code
             // of its own, distinct from a bad mode.
             return GrMatrixRotate(m, &a, 30, grCOMBINEREPLACE);
         },
         0x80000016u},
    };
    for (const Case& k : cases) {
        GrMatrix m = base;
        EXPECT_EQ(k.call(&m), nullptr) << k.name;
        // After a failure the matrix is unchanged in every byte, flags included.
        EXPECT_EQ(std::memcmp(&m, &base, sizeof(m)), 0) << k.name;
        const GrError e = TakeError();
        EXPECT_EQ(static_cast<std::uint32_t>(e.errorCode), k.code) << k.name;
    }
}

TEST_F(MatrixTest, ScaleCombines)
{
    // A quarter turn is used because it moves the axes, so scaling rows and scaling components
    // give different results. With an unrotated matrix the two orders would yield the same axes.
    const GrMatrix base = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, grMATRIXORTHONORMAL | 0x40);
    const GrV3d s{2, 3, 4};
    struct Case {
        const char* name;
        GrOpCombineType combine;
        GrMatrix want;
    } cases[] = {
        {"replace", grCOMBINEREPLACE, Make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {0, 0, 0}, 0x40)},
        // Scale first: each row scaled by its own factor.
        {"pre", grCOMBINEPRECONCAT, Make({0, 2, 0}, {-3, 0, 0}, {0, 0, 4}, {1, 2, 3}, 0x40)},
        // Scale last: every row's components scaled, position included.
        {"post", grCOMBINEPOSTCONCAT, Make({0, 3, 0}, {-2, 0, 0}, {0, 0, 4}, {2, 6, 12}, 0x40)},
    };
    for (const Case& k : cases) {
        GrMatrix m = base;
        EXPECT_EQ(GrMatrixScale(&m, &s, k.combine), &m) << k.name;
        ExpectV3(m.right, k.want.right, kEps, k.name);
        ExpectV3(m.up, k.want.up, kEps, k.name);
        ExpectV3(m.at, k.want.at, kEps, k.name);
        // Before the matrix, the scale leaves pos at (1, 2, 3). After it, pos becomes (1 * 2, 2 *
        // 3, 3 * 4) = (2, 6, 12).
        ExpectV3(m.pos, k.want.pos, kEps, k.name);
        // Scaling drops the orthonormal flags in each mode, as axes may no longer have length 1,
        // while the unrelated bit 0x40 is kept.
        EXPECT_EQ(m.flags, k.want.flags) << k.name;
    }
}

TEST_F(MatrixTest, TranslateCombines)
{
    // The right axis has length 2, so a move along the matrix's own axes differs from one along
    // the world axes.
    const GrMatrix base = Make({0, 2, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3}, 0x40);
    const GrV3d t{1, 1, 1};
    struct Case {
        const char* name;
        GrOpCombineType combine;
        GrV3d right, pos;
        std::uint32_t flags;
    } cases[] = {
        {"replace", grCOMBINEREPLACE, {1, 0, 0}, {1, 1, 1}, 0x40 | grMATRIXORTHONORMAL},
        // Move first, along the matrix's own axes: (0,2,0) + (-1,0,0) + (0,0,1).
        {"pre", grCOMBINEPRECONCAT, {0, 2, 0}, {0, 4, 4}, 0x40},
        {"post", grCOMBINEPOSTCONCAT, {0, 2, 0}, {2, 3, 4}, 0x40},
    };
    for (const Case& k : cases) {
        GrMatrix m = base;
        EXPECT_EQ(GrMatrixTranslate(&m, &t, k.combine), &m) << k.name;
        ExpectV3(m.right, k.right, kEps, k.name);
        // Moving first adds (-1, 2, 1) to the old position and gives (0, 4, 4). Moving last simply
        // adds (1, 1, 1).
        ExpectV3(m.pos, k.pos, kEps, k.name);
        // Replacing resets the axes and so earns the orthonormal flags. The combining modes leave
        // the flags of this matrix alone.
        EXPECT_EQ(m.flags, k.flags) << k.name;
    }
    GrMatrix id = Identity();
    GrMatrixTranslate(&id, &t, grCOMBINEPOSTCONCAT);
    EXPECT_EQ(id.flags, grMATRIXORTHONORMAL) << "translation loses only the identity flag";
}

// ---- Optimize and update -------------------------------------------------------

TEST_F(MatrixTest, OptimizeMeasuresTheMatrix)
{
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    const GrMatrixTolerance loose{0.05f, 0.05f, 0.05f};
    struct Case {
        const char* name;
        // Some cases arrive with flags that do not fit their contents, such as the rotation marked
        // as identity. The call must replace them with what it measures.
        GrMatrix m;
        // Null selects the default limits. Under them a squared axis-length error of 0.0049 passes
        // and 0.0315 does not, and a squared dot product of 0.04 is too much for orthogonal axes.
        const GrMatrixTolerance* tolerance;
        // The identity flag also depends on unit axes: the "long axes" case is only about 0.0075
        // from the identity, much like "nearly identity", yet ends up merely orthogonal.
        std::uint32_t flags;
    } cases[] = {
        {"identity", Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0x40), nullptr, 0x40 | grMATRIXINTERNALFLAGS},
        {"nearly identity", Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.05f, 0.05f, 0.05f}, 0), nullptr,
         grMATRIXINTERNALFLAGS}, // 3 * 0.0025 = 0.0075
        {"moved", Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2f, 0, 0}, 0), nullptr, grMATRIXORTHONORMAL},
        {"rotated", Make({c, 0, -s}, {0, 1, 0}, {s, 0, c}, {0, 0, 0}, grMATRIXIDENTITY), nullptr, grMATRIXORTHONORMAL},
        // Axes of length 1.05: 3 * (1.1025 - 1)^2 = 0.0315.
        {"long axes", Make({1.05f, 0, 0}, {0, 1.05f, 0}, {0, 0, 1.05f}, {0, 0, 0}, grMATRIXNORMAL), nullptr,
         grMATRIXORTHOGONAL},
        // Loosely even the identity: 3 * 0.05^2 = 0.0075 from (1, 0, 0) and so on.
        {"long axes, loose", Make({1.05f, 0, 0}, {0, 1.05f, 0}, {0, 0, 1.05f}, {0, 0, 0}, 0), &loose,
         grMATRIXINTERNALFLAGS},
        {"long axes, moved, loose", Make({1.05f, 0, 0}, {0, 1.05f, 0}, {0, 0, 1.05f}, {0.3f, 0, 0}, 0), &loose,
         grMATRIXORTHONORMAL},
        // Axes of length 1.02: 3 * (0.0404)^2 = 0.0049; identity error 3 * 0.02^2 = 0.0012.
        {"slightly long", Make({1.02f, 0, 0}, {0, 1.02f, 0}, {0, 0, 1.02f}, {0, 0, 0}, 0), nullptr,
         grMATRIXINTERNALFLAGS},
        // up leans by 0.2: (right . up)^2 = 0.04; |up|^2 - 1 = 0.04, squared 0.0016.
        {"sheared", Make({1, 0, 0}, {0.2f, 1, 0}, {0, 0, 1}, {0, 0, 0}, grMATRIXORTHOGONAL), nullptr, grMATRIXNORMAL},
    };
    for (Case& k : cases) {
        EXPECT_EQ(GrMatrixOptimize(&k.m, k.tolerance), &k.m);
        EXPECT_EQ(k.m.flags, k.flags) << k.name;
    }
    GrMatrix m = Identity();
    m.flags |= 0x40;
    // Clears the library's own flags without measuring, even though the contents are still the
    // identity, and keeps the bit 0x40.
    GrMatrixUpdate(&m);
    EXPECT_EQ(m.flags, 0x40u);
}

// ---- Transforms ----------------------------------------------------------------

TEST_F(MatrixTest, TransformPointsAndVectors)
{
    const GrMatrix m = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {1, 2, 3}, 0);
    const GrV3d in[3] = {{1, 0, 0}, {0, 1, 0}, {1, 2, 3}};
    GrV3d out[3];
    EXPECT_EQ(GrV3dTransformPoints(out, in, 3, &m), out);
    ExpectV3(out[0], {1, 3, 3}, kEps, "p0");
    ExpectV3(out[1], {0, 2, 3}, kEps, "p1");
    // For (1, 2, 3): x = -2 + 1 = -1, y = 1 + 2 = 3, z = 3 * 2 + 3 = 9.
    ExpectV3(out[2], {-1, 3, 9}, kEps, "p2");
    GrV3d inPlace[3] = {in[0], in[1], in[2]};
    // Vectors ignore pos, so the third result is (-2, 1, 6), which is the point result less (1, 2,
    // 3). Input and output are the same array here.
    GrV3dTransformVectors(inPlace, inPlace, 3, &m);
    ExpectV3(inPlace[0], {0, 1, 0}, kEps, "v0");
    ExpectV3(inPlace[1], {-1, 0, 0}, kEps, "v1");
    ExpectV3(inPlace[2], {-2, 1, 6}, kEps, "v2");

    GrV3d untouched{5, 5, 5};
    // A count of 0 is allowed and writes nothing.
    GrV3dTransformPoints(&untouched, in, 0, &m);
    ExpectV3(untouched, {5, 5, 5}, 0, "count 0");
}

// Matches the signature shared by the point and vector hooks, so one function can stand in either
// slot. It fills count entries and returns out, as the default does.
GrV3d* ZeroTransform(GrV3d* out, const GrV3d*, std::int32_t count, const GrMatrix*)
{
    for (std::int32_t i = 0; i < count; ++i) out[i] = {0, 0, 0};
    return out;
}

TEST_F(MatrixTest, TransformHooksAreReplaceable)
{
    const GrMatrix m = Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, 0);
    const GrV3d in{2, 2, 2};
    GrV3d out;
    // The first argument sets the point transform and the second the vector transform. Null means
    // the default for that slot, so the two can be replaced separately.
    GrV3dSetTransformFunctions(ZeroTransform, nullptr);
    GrV3dTransformPoints(&out, &in, 1, &m);
    ExpectV3(out, {0, 0, 0}, 0, "points hook");
    GrV3dTransformVectors(&out, &in, 1, &m);
    ExpectV3(out, {2, 2, 2}, 0, "default vectors");
    // Swaps the slots in one call: points go back to the default, giving 2 + 1 = 3 in each
    // component.
    GrV3dSetTransformFunctions(nullptr, ZeroTransform);
    GrV3dTransformPoints(&out, &in, 1, &m);
    ExpectV3(out, {3, 3, 3}, 0, "default points");
    // Both hooks are put back to the defaults before the test ends.
    GrV3dSetTransformFunctions(nullptr, nullptr);
}

// ---- Matrices from the free list -----------------------------------------------

TEST_F(MatrixTest, CreatedMatricesAreIdentity)
{
    // All 300 are held at once before any goes back, so the free list has to hand out that many
    // without reusing an entry.
    GrMatrix* made[300];
    for (GrMatrix*& m : made) {
        m = GrMatrixCreate();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->flags, grMATRIXINTERNALFLAGS);
        ExpectV3(m->up, {0, 1, 0}, 0, "up");
        ExpectV3(m->pos, {0, 0, 0}, 0, "pos");
        m->pos = {1, 2, 3}; // dirty it before it goes back
    }
    for (GrMatrix* m : made) {
        EXPECT_EQ(GrMatrixDestroy(m), 1);
    }
    // Taken after every entry was returned with pos set to (1, 2, 3), so creating has to write the
    // identity afresh rather than rely on the entry's old contents.
    GrMatrix* again = GrMatrixCreate();
    ExpectV3(again->pos, {0, 0, 0}, 0, "reused entry is reset");
    GrMatrixDestroy(again);
}

// ---- Bounding boxes ------------------------------------------------------------

TEST_F(MatrixTest, BoundingBoxes)
{
    // The extremes are spread over the points: the largest x, y and z come from the third, second
    // and first. No single point could pass for a corner of the box.
    const GrV3d points[] = {{1, -2, 3}, {-4, 5, 0}, {2, 2, -6}};
    GrBBox box;
    EXPECT_EQ(GrBBoxCalculate(&box, points, 3), &box);
    ExpectV3(box.sup, {2, 5, 3}, 0, "sup");
    ExpectV3(box.inf, {-4, -2, -6}, 0, "inf");

    // Starts the box over at one point and discards the old bounds, otherwise -4 would remain as
    // the lowest x.
    GrBBoxInitialize(&box, &points[0]);
    ExpectV3(box.sup, points[0], 0, "init sup");
    ExpectV3(box.inf, points[0], 0, "init inf");
    const GrV3d far{10, -10, 3};
    // x raises sup, y lowers inf, and z equals the existing bound and changes nothing.
    GrBBoxAddPoint(&box, &far);
    ExpectV3(box.sup, {10, -2, 3}, 0, "grown sup");
    ExpectV3(box.inf, {1, -10, 3}, 0, "grown inf");

    const GrBBox before = box;
    // There is no box for zero points: the call returns null and leaves the old box as it was.
    EXPECT_EQ(GrBBoxCalculate(&box, points, 0), nullptr);
    EXPECT_EQ(std::memcmp(&box, &before, sizeof(box)), 0);
}

} // namespace
